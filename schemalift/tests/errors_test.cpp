// What turns a run's errors into its exit code, and the entry point's last catch.
#include "schemalift/errors_tracker.h"
#include "schemalift/schemalift_app.h"
#include "tests/harness/capturing_log.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The table pins the exit code for each level: only Error, Unexpected and Crash make runTracked
// return 1, while Info, Warning, Result and the out-of-range value 6 give 0.
TEST(ErrorsTracker, OnlyErrorUnexpectedAndCrashCount) {
    const struct {
        LogLevel level;
        int result;
    } cases[] = {
        {LogLevel::Info, 0},           {LogLevel::Warning, 0},    {LogLevel::Result, 0},
        {LogLevel::Error, 1},          {LogLevel::Unexpected, 1}, {LogLevel::Crash, 1},
        {static_cast<LogLevel>(6), 0},
    };
    // Each case runs in a tracked scope of its own, so an Error in one case does not raise the
    // next case's result.
    for (const auto& c : cases) {
        EXPECT_EQ(runTracked([&] { logMessage(c.level, L"message"); }), c.result)
            << static_cast<int>(c.level);
    }
    // Logged before or after the tracked work: not counted.
    logMessage(LogLevel::Error, L"before");
    // The Error logged just above falls outside any tracked work, so an empty run still returns 0.
    EXPECT_EQ(runTracked([] {}), 0);
}

TEST(EntryPoint, AnEscapedErrorIsLoggedWithTheCommandLineMasked) {
    tovix::test::CapturingLogHandler log;
    int code = 0;
    try {
        throw std::runtime_error("out of memory");
    } catch (...) {
        // Called inside the catch, while the escaped exception is current; the command line
        // carries two passwords, one quoted because its value holds a space.
        code = reportEscapedError(
            L"schemalift --switch-tovix-database --host=h \"--password=Secret 1\" "
            L"--admin-password=Secret2");
    }
    EXPECT_EQ(code, 1);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].level, LogLevel::Error);
    const std::wstring text = log.messages()[0].text;
    // No part of either password may remain in the message.
    EXPECT_EQ(text.find(L"Secret"), std::wstring::npos) << text;
    // rfind from position 0 holds only for a prefix: the message must start with the exception's
    // text, then "at execute" and the command.
    EXPECT_EQ(text.rfind(L"out of memory\n   at execute schemalift --switch-tovix-database ", 0),
              0u)
        << text;
    // The quoted argument keeps its quotes, and only its value is replaced by *.
    EXPECT_NE(text.find(L"\"--password=*\""), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"(wmain line "), std::wstring::npos) << text;
}

} // namespace
