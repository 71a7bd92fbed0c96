/*
 * Runs writeCrashReport against a temporary file and against a pipe's read end, and checks
 * formatTimestamp. The checks look at the report's lines for a faulting signal, for a report of
 * the thread alone, and for a failed write.
 */
#include "platform/crash_report_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// The report is written through the descriptor, then the file is rewound and read back in full
// through the FILE stream.
std::string reportOf(int signal, const siginfo_t* info) {
    std::FILE* file = std::tmpfile();
    EXPECT_TRUE(platform::writeCrashReport(fileno(file), "Title line", signal, info, nullptr));
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

TEST(CrashReportWriter, AFaultIsNamedInTheSystemsTermsAndTheProcessIsDescribed) {
    siginfo_t info{};
    info.si_signo = SIGFPE;
    info.si_code = FPE_INTDIV;
    info.si_addr = reinterpret_cast<void*>(0x1234);
    const std::string report = reportOf(SIGFPE, &info);
    // rfind at position 0 tests for a prefix: the title line comes first, then the process id and
    // a path starting with a slash.
    EXPECT_EQ(report.rfind("Title line\nprocess: " + std::to_string(::getpid()) + " /", 0), 0u)
        << report;
    // On Linux, 8 and 1 are the numbers of SIGFPE and FPE_INTDIV; the fault address is si_addr
    // printed in hex.
    for (const char* part : {"signal: 8 (SIGFPE), code 1\n", "exception code: 0xC0000094\n",
                             "fault address: 0x1234\n", "backtrace:\n", "memory map:\n", "[stack]"})
        EXPECT_NE(report.find(part), std::string::npos) << part << "\n" << report;
    EXPECT_EQ(report.find("data address"), std::string::npos) << "not an access fault";
}

TEST(CrashReportWriter, WithoutAFaultOnlyTheThreadIsReported) {
    // Signal 0 with no siginfo stands for no fault: the report has no signal line, only the
    // backtrace.
    const std::string report = reportOf(0, nullptr);
    EXPECT_EQ(report.find("signal:"), std::string::npos) << report;
    EXPECT_NE(report.find("backtrace:\n"), std::string::npos) << report;
}

TEST(CrashReportWriter, AFailedWriteIsReportedWithItsError) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    errno = 0;
    // A pipe's read end cannot be written, so the call fails and leaves errno at EBADF.
    EXPECT_FALSE(platform::writeCrashReport(ends[0], "Title", 0, nullptr, nullptr));
    EXPECT_EQ(errno, EBADF);
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST(CrashReportWriter, TimestampsAreLocalCalendarDates) {
    const struct {
        std::int64_t seconds;
        const char* stamp;
    } cases[] = {
        {0, "19700101_000000"},
        {951782400 + 3723, "20000229_010203"}, // a leap day of a century year
        {1767225599, "20251231_235959"},
        {-1, "19691231_235959"},
    };
    // 951782400 is 2000-02-29 00:00:00 and 3723 seconds is 01:02:03; -1 checks that a second
    // before 1970 rolls back to the previous day.
    for (const auto& c : cases) {
        char stamp[platform::kTimestampSize];
        platform::formatTimestamp(c.seconds, stamp);
        // The comparison takes the whole buffer, so kTimestampSize must equal the stamp's 15
        // characters, with no terminator counted.
        EXPECT_EQ(std::string(stamp, sizeof stamp), c.stamp) << c.seconds;
    }
}

} // namespace
