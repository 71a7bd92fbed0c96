// The rotating file log on a product root of the test's own.
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/own_files.h"
#include "platform/security_store.h"
#include "platform/sync_objects.h"
#include "platform/text.h"
#include "runtime/file_removal.h"
#include "runtime/log_manager.h"
#include "runtime/log_time_stamp.h"
#include "runtime/tovix_log.h"
#include "runtime/vexception.h"
#include "runtime/vsync_object.h"
#include "tests/support/other_user.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using tovix::logging::TovixLog;
namespace fs = std::filesystem;

namespace {

constexpr const char* kConfig =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n";

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

DWORD g_ticks = 100000;
DWORD testTicks() {
    return g_ticks;
}

struct Warnings : ILogHandler {
    std::vector<std::wstring> texts;
    void handle(LogLevel level, const std::wstring& text) override {
        if (level == LogLevel::Warning)
            texts.push_back(text);
    }
};

class TovixLogTest : public ::testing::Test {
protected:
    TovixLogTest() : runDir_("TOVIX_RUN_DIR", root_.file("run")) {
        fs::create_directories(logs());
        fs::create_directories(root_.file("run"));
        configure("");
        previousTicks_ = TovixLog::setTickSource(testTicks);
        g_ticks = 100000;
    }
    ~TovixLogTest() override {
        TovixLog::setTickSource(previousTicks_);
        platform::security::resetStore();
    }

    std::string logs() const { return root_.file("admin/logs"); }
    std::string logFile(const std::string& name, const std::string& date) const {
        return logs() + "/tovixlog_" + name + date + ".log";
    }
    void configure(const std::string& values) {
        registry_.write(std::string(kConfig) + "\"PRODUCT_ROOT_D\"=\"" + root_.path() + "\"\n" +
                        values);
    }
    static std::string today() {
        const std::wstring date = tovix::logging::currentDate();
        return std::string(date.begin(), date.end());
    }
    void oldFile(const std::string& name, const std::string& date) const {
        std::ofstream(logFile(name, date)) << "old";
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(logs()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The file's text after its byte-order mark, which must be there exactly once.
    static std::wstring textOf(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string data = bytes.str();
        EXPECT_GE(data.size(), 2u);
        EXPECT_EQ(data.substr(0, 2), "\xFF\xFE") << path;
        const std::wstring text = platform::utf16leBytesToWide(data.substr(2));
        EXPECT_EQ(text.find(L'\xFEFF'), std::wstring::npos) << "a second byte-order mark";
        return text;
    }
    static std::vector<std::wstring> linesOf(const std::wstring& text) {
        std::vector<std::wstring> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos;
             start = end + 2)
            lines.push_back(text.substr(start, end - start));
        EXPECT_EQ(start, text.size()) << "a line without its CR LF";
        return lines;
    }

    tovix::test::ScopedTempDir root_;
    tovix::test::ScopedEnv runDir_;
    tovix::test::ScopedRegistry registry_;
    TovixLog::TickSource previousTicks_ = nullptr;
};

} // namespace

TEST_F(TovixLogTest, LinesCarryTimeProcessAndThreadAfterOneByteOrderMark) {
    {
        TovixLog log(L"schemalift", true);
        log.write(L"Info: first");
        log.write(L"Error: \x00e9t\x00e9");
    }
    TovixLog(L"schemalift", true).write(L"Info: third"); // reopens, appends
    const auto lines = linesOf(textOf(logFile("schemalift", today())));
    ASSERT_EQ(lines.size(), 3u);
    const std::wregex shape(LR"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}:\d{3} (\d+) (-?\d+) (.*))");
    std::wsmatch match;
    ASSERT_TRUE(std::regex_match(lines[1], match, shape)) << lines[1];
    EXPECT_EQ(match[1].str(), std::to_wstring(getpid()));
    EXPECT_EQ(match[2].str(), std::to_wstring(static_cast<std::int32_t>(GetCurrentThreadId())));
    EXPECT_EQ(match[3].str(), L"Error: \x00e9t\x00e9");
    EXPECT_TRUE(lines[2].ends_with(L" Info: third"));
}

TEST_F(TovixLogTest, AFileWhosePeriodEndedIsFollowedByOneOfToday) {
    oldFile("debug", "20200310");
    TovixLog(L"debug", true).write(L"Info: now");
    EXPECT_EQ(files(), sorted({"tovixlog_debug20200310.log", "tovixlog_debug" + today() + ".log"}));
    // A period that has not ended keeps its file.
    configure("\"log_debug_rotation\"=dword:00000064\n"); // 100 days
    TovixLog(L"debug", true).write(L"Info: again");
    EXPECT_EQ(linesOf(textOf(logFile("debug", today()))).size(), 2u);
}

TEST_F(TovixLogTest, RotationKeepsTheHistoryAndNothingOfOtherFamilies) {
    for (const char* date : {"20200101", "20200102", "20200103", "20200104", "20200105"})
        oldFile("util_exec", date);
    oldFile("util_exec2", "20190101"); // a family whose name extends this one
    oldFile("util_exec", "2020010");   // not a file of the family
    TovixLog(L"util_exec", true).write(L"Info: x");
    EXPECT_EQ(files(),
              sorted({"tovixlog_util_exec2020010.log", "tovixlog_util_exec220190101.log",
                      "tovixlog_util_exec20200103.log", "tovixlog_util_exec20200104.log",
                      "tovixlog_util_exec20200105.log", "tovixlog_util_exec" + today() + ".log"}));

    configure("\"log_util_exec_history\"=dword:00000000\n");
    oldFile("util_exec", "20200106");
    fs::remove(logFile("util_exec", today()));
    TovixLog(L"util_exec", true).write(L"Info: y");
    EXPECT_EQ(files(), sorted({"tovixlog_util_exec2020010.log", "tovixlog_util_exec220190101.log",
                               "tovixlog_util_exec" + today() + ".log"}));
}

TEST_F(TovixLogTest, TheSwitchIsReadOnTheFirstWriteAndThenOnceAMinute) {
    g_ticks = 1000; // the first minute after the system started
    configure("\"log_quiet_enabled\"=dword:00000000\n");
    TovixLog log(L"quiet", true);
    log.write(L"Info: never");
    EXPECT_TRUE(files().empty()) << "the settings were not read on the first write";

    configure("\"log_quiet_enabled\"=dword:00000001\n");
    g_ticks += 60000;
    log.write(L"Info: still off"); // within the minute
    g_ticks += 1;
    log.write(L"Info: on");
    configure("\"log_quiet_enabled\"=dword:00000000\n");
    g_ticks += 60001;
    log.write(L"Info: off again");
    EXPECT_EQ(linesOf(textOf(logFile("quiet", today()))).size(), 1u);
}

// A switch of the wrong type is an installation fault: the write fails, and since the failed
// read does not count, the mended settings are read at once.
TEST_F(TovixLogTest, AMistypedSwitchFailsTheWriteUntilItIsMended) {
    configure("\"log_typo_history\"=\"3\"\n"); // a string, not a number
    TovixLog log(L"typo", true);
    EXPECT_THROW(log.write(L"Info: lost"), vexception);
    configure("\"log_typo_history\"=dword:00000003\n\"log_typo_enabled\"=dword:00000000\n");
    log.write(L"Info: switched off");
    EXPECT_TRUE(files().empty());
}

// A logs folder that other users can write is refused, naming it. In one whose sticky bit keeps
// them from replacing the files of others, whatever they put under the name of the log is never
// written into: a link is not followed, a second name of a file and a file of theirs are
// refused, and the write fails saying so; the file aimed at stays as it was.
TEST_F(TovixLogTest, WhatAnotherUserPutAtTheLogsNameIsNeverWrittenInto) {
    fs::permissions(logs(), fs::perms::all);
    try {
        TovixLog(L"schemalift", true).write(L"Info: line");
        ADD_FAILURE() << "written into a folder every user may write";
    } catch (const vexception& e) {
        EXPECT_NE(
            e.toString().find(platform::utf8ToWide("The folder " + logs() + " of the user " +
                                                   platform::own_files::userName(::geteuid()) +
                                                   " may be written by other users")),
            std::wstring::npos)
            << platform::wideToUtf8(e.toString());
    }
    EXPECT_TRUE(fs::is_empty(logs()));
    fs::permissions(logs(), fs::perms::all | fs::perms::sticky_bit);
    const std::string target = root_.file("root-only");
    const auto other = tovix::test::otherUser();
    const struct {
        const char* what;
        std::function<void(const std::string&)> plant;
        const char* refusal;
    } cases[] = {
        {"link", [&](const std::string& name) { fs::create_symlink(target, name); },
         "is a link, which is not followed"},
        {"hard link", [&](const std::string& name) { fs::create_hard_link(target, name); },
         "has another name"},
        {"file of another user",
         [&](const std::string& name) {
             std::ofstream(name) << "theirs";
             ::chown(name.c_str(), other->uid, other->gid);
         },
         "belongs to the user nobody"},
    };
    for (const auto& c : cases) {
        if (std::string(c.what) == "file of another user" && !other)
            continue;
        std::ofstream(target) << "secret";
        const std::string name = logFile("schemalift", today());
        c.plant(name);
        try {
            TovixLog(L"schemalift", true).write(L"Info: line");
            ADD_FAILURE() << c.what << ": written";
        } catch (const vexception& e) {
            EXPECT_NE(e.toString().find(platform::utf8ToWide(c.refusal)), std::wstring::npos)
                << c.what << ": " << platform::wideToUtf8(e.toString());
        }
        std::ifstream in(target);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "secret") << c.what;
        fs::remove(name);
    }
    TovixLog(L"schemalift", true).write(L"Info: line");
    EXPECT_EQ(linesOf(textOf(logFile("schemalift", today()))).size(), 1u);
}

// In a logs folder every user may write (sticky), the clean-up removes the user's own old logs
// alone, by name inside the held folder and with no change of mode: a read-only old log of the
// user's goes; a second name of a root-only file, another user's link to one and another user's
// read-only file among the old logs stay, each named in a Warning, and the root-only files keep
// their modes and bytes. nobody swapping its read-only file and its link to a root-only file
// under an old log's name, as fast as it can, never has that file's mode changed either.
TEST_F(TovixLogTest, TheCleanUpRemovesTheUsersOwnOldLogsAloneAndChangesNoMode) {
    const auto other = tovix::test::otherUser();
    if (!other)
        GTEST_SKIP() << "needs root and the user nobody";
    fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    fs::permissions(logs(), fs::perms::all | fs::perms::sticky_bit);
    configure("\"log_schemalift_history\"=dword:00000000\n");
    const auto rootOnly = [&](const std::string& name, mode_t mode) {
        const std::string path = root_.file(name);
        std::ofstream(path) << "secret";
        ::chmod(path.c_str(), mode);
        return path;
    };
    const auto modeOf = [](const std::string& path) {
        struct stat status {};
        ::lstat(path.c_str(), &status);
        return status.st_mode & 07777;
    };
    const auto contentOf = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string readOnly = rootOnly("read-only", 0400);
    const std::string groupOnly = rootOnly("group-only", 0640);
    oldFile("schemalift", "20200101");
    ::chmod(logFile("schemalift", "20200101").c_str(), 0400); // the user's own: it goes
    fs::create_hard_link(readOnly, logFile("schemalift", "20200102"));
    fs::create_symlink(groupOnly, logFile("schemalift", "20200103"));
    ::lchown(logFile("schemalift", "20200103").c_str(), other->uid, other->gid);
    oldFile("schemalift", "20200104");
    ::chmod(logFile("schemalift", "20200104").c_str(), 0444);
    ::chown(logFile("schemalift", "20200104").c_str(), other->uid, other->gid);
    {
        Warnings warnings;
        TovixLog(L"schemalift", true).write(L"Info: line");
        EXPECT_EQ(warnings.texts.size(), 3u);
        for (const char* date : {"20200102", "20200103", "20200104"})
            EXPECT_TRUE(std::any_of(warnings.texts.begin(), warnings.texts.end(),
                                    [&](const std::wstring& text) {
                                        return text.find(platform::utf8ToWide(logFile(
                                                   "schemalift", date))) != std::wstring::npos;
                                    }))
                << date;
    }
    EXPECT_EQ(files(), sorted({"tovixlog_schemalift20200102.log", "tovixlog_schemalift20200103.log",
                               "tovixlog_schemalift20200104.log",
                               "tovixlog_schemalift" + today() + ".log"}));
    EXPECT_EQ(modeOf(readOnly), 0400u);
    EXPECT_EQ(modeOf(groupOnly), 0640u);
    EXPECT_EQ(modeOf(logFile("schemalift", "20200104")), 0444u);
    EXPECT_EQ(contentOf(readOnly), "secret");

    const std::string swapped = logFile("schemalift", "20200105");
    const pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        if (!tovix::test::becomeNobody())
            ::_exit(1);
        const std::string spare = logs() + "/spare";
        for (;;) {
            ::symlink(groupOnly.c_str(), swapped.c_str());
            const int fd = ::open(spare.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
            if (fd >= 0)
                ::close(fd);
            ::renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE);
        }
    }
    for (int round = 0; round < 200; ++round) {
        Warnings warnings;
        TovixLog(L"schemalift", true).write(L"Info: line");
    }
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    EXPECT_EQ(modeOf(groupOnly), 0640u);
    EXPECT_EQ(contentOf(groupOnly), "secret");
    EXPECT_EQ(modeOf(readOnly), 0400u);
}

// A file of the log's family that another user made in a sticky logs folder is none of the
// user's logs, whatever its date: nobody's log dated in the future (which, were it counted, would
// be the newest file and the one to append to) leaves the user's log written today, and stays
// as nobody made it, named in a Warning.
TEST_F(TovixLogTest, AnotherUsersFutureLogInAStickyFolderIsNotTakenForTheUsersOwn) {
    if (!tovix::test::canActAsOtherUser())
        GTEST_SKIP() << "needs root";
    fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    fs::permissions(logs(), fs::perms::all | fs::perms::sticky_bit);
    const std::string theirs = logFile("schemalift", "20991231");
    EXPECT_EQ(tovix::test::runAsNobody([&] {
                  std::ofstream(theirs) << "nobody's";
                  return std::string(fs::exists(theirs) ? "made" : "not made");
              }),
              "made");
    for (int run = 0; run < 2; ++run) { // a new file, then the one found by the next process
        Warnings warnings;
        TovixLog(L"schemalift", true).write(L"Info: line");
        EXPECT_TRUE(std::any_of(warnings.texts.begin(), warnings.texts.end(),
                                [&](const std::wstring& text) {
                                    return text.find(platform::utf8ToWide(theirs)) !=
                                           std::wstring::npos;
                                }))
            << "run " << run;
    }
    EXPECT_EQ(linesOf(textOf(logFile("schemalift", today()))).size(), 2u);
    std::ifstream in(theirs);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "nobody's");
}

// One stamp serves a run of times, as a log writing many lines a second uses it: each time
// reads as itself, whichever field changed since the one before, the second's alone included.
TEST(LogTimeStampTest, EveryTimeOfARunReadsAsItself) {
    struct Case {
        SYSTEMTIME time; // year, month, day of week, day, hour, minute, second, milliseconds
        const wchar_t* stamp;
        const wchar_t* date;
    };
    const Case run[] = {
        {{2026, 12, 0, 31, 23, 59, 59, 7}, L"2026/12/31 23:59:59:007 ", L"20261231"},
        {{2026, 12, 0, 31, 23, 59, 59, 999}, L"2026/12/31 23:59:59:999 ", L"20261231"},
        {{2027, 1, 0, 1, 0, 0, 0, 0}, L"2027/01/01 00:00:00:000 ", L"20270101"},
        {{2027, 1, 0, 1, 0, 1, 0, 40}, L"2027/01/01 00:01:00:040 ", L"20270101"},
        {{2027, 1, 0, 1, 1, 1, 0, 40}, L"2027/01/01 01:01:00:040 ", L"20270101"},
        {{2027, 1, 0, 2, 1, 1, 0, 40}, L"2027/01/02 01:01:00:040 ", L"20270102"},
        {{2027, 2, 0, 2, 1, 1, 0, 40}, L"2027/02/02 01:01:00:040 ", L"20270202"},
        {{2028, 2, 0, 2, 1, 1, 0, 40}, L"2028/02/02 01:01:00:040 ", L"20280202"},
        {{2028, 2, 0, 2, 1, 1, 1, 40}, L"2028/02/02 01:01:01:040 ", L"20280202"},
    };
    tovix::logging::LogTimeStamp stamp;
    std::string bytes = "x";
    for (const Case& c : run) {
        bytes.resize(1);
        stamp.append(bytes, c.time);
        EXPECT_EQ(platform::utf16leBytesToWide(bytes.substr(1)), c.stamp);
        EXPECT_EQ(stamp.date(c.time), c.date);
    }
}

// The write system calls this process has made. The address sanitizer's run-time makes write
// calls of its own (it probes memory through a pipe), so under it the count says nothing.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kWriteCallsCount = false;
#else
constexpr bool kWriteCallsCount = true;
#endif
std::uint64_t writeCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "syscw:")
            return value;
    ADD_FAILURE() << "no syscw in /proc/self/io";
    return 0;
}

// Lines written together cost one write and read as the same lines written one by one: in
// order, whole, every character (beyond the Basic Multilingual Plane too) as UTF-16LE.
TEST_F(TovixLogTest, LinesWrittenTogetherTakeOneWriteAndReadAsLinesWrittenOneByOne) {
    const tovix::logging::LogLine group[] = {
        {L"Info: ", L"SQL: insert into t values (1, '\x00e9')"},
        {L"Info: ", L"MySQLDatabaseProvider Execute: insert into t values (1, '\x00e9')"},
        {L"Error: ", L"Can't execute \U0001F600: MySql error 1062"},
        {L"", L""},
    };
    TovixLog log(L"grouped", true);
    log.write(L"Info: opened"); // the file and its byte-order mark exist
    const std::uint64_t before = writeCalls();
    log.write(group);
    const std::uint64_t writes = writeCalls() - before;
    if (kWriteCallsCount) {
        EXPECT_EQ(writes, 1u);
    }
    for (const auto& line : group)
        log.write(line.label, line.message);

    const auto lines = linesOf(textOf(logFile("grouped", today())));
    ASSERT_EQ(lines.size(), 1 + 2 * std::size(group));
    const std::wstring prefix =
        lines[0].substr(0, lines[0].size() - std::wstring(L"Info: opened").size());
    for (std::size_t i = 0; i < std::size(group); ++i) {
        const std::wstring expected = std::wstring(group[i].label) + std::wstring(group[i].message);
        for (const std::wstring& line : {lines[1 + i], lines[1 + std::size(group) + i]}) {
            // The time may differ; process and thread may not.
            EXPECT_EQ(line.substr(24), prefix.substr(24) + expected);
        }
    }
}

// Looking for the deletion costs a system call, so a log looks once every 64 lines: the 64th
// line after the file's first goes to a new file.
TEST_F(TovixLogTest, AFileDeletedByAnotherProcessIsStartedAgainWithin64Lines) {
    TovixLog log(L"shared", true);
    log.write(L"Info: before");
    fs::remove(logFile("shared", today()));
    for (int i = 1; i <= 64; ++i)
        log.write(L"Info: after " + std::to_wstring(i));
    const auto lines = linesOf(textOf(logFile("shared", today())));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(L"Info: after 64"));
    log.write(L"Info: next");
    EXPECT_EQ(linesOf(textOf(logFile("shared", today()))).size(), 2u);
}

TEST_F(TovixLogTest, TwoProcessesWritingOneLogNeverTearALine) {
    constexpr int kLines = 300;
    const std::wstring payload(120, L'x');
    // The parent writes first: its children must not log under its process id.
    TovixLog(L"busy", true).write(L"Info: " + std::to_wstring(getpid()) + L" " + payload);
    pid_t children[2];
    for (pid_t& child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TovixLog log(L"busy", true);
            for (int i = 0; i < kLines; ++i)
                log.write(L"Info: " + std::to_wstring(getpid()) + L" " + payload);
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto lines = linesOf(textOf(logFile("busy", today())));
    EXPECT_EQ(lines.size(), 2u * kLines + 1);
    const std::wregex shape(LR"(\S+ \S+ (\d+) -?\d+ Info: (\d+) x{120})");
    for (const std::wstring& line : lines) {
        std::wsmatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << std::string(line.begin(), line.end());
        EXPECT_EQ(match[1].str(), match[2].str());
    }
}

// The log's mutex is one every user may take: held by another user (nobody when the test runs
// as root, else another process), it delays a write by the wait alone; the line is written
// without it, and stderr says so once.
TEST_F(TovixLogTest, AMutexAnotherUserHoldsDelaysTheLogByItsWaitAtMost) {
    const DWORD previous = TovixLog::setMutexWait(300);
    ::chmod(root_.path().c_str(), 0755);
    ::chmod(root_.file("run").c_str(), 0755);
    fs::create_directories(root_.file("run/mutex"));
    ::chmod(root_.file("run/mutex").c_str(), 01777);
    // A process of the test's user keeps the mutex made as the log makes it, open to all (a
    // mutex file of another user's would be moved aside); the other user's process holds it.
    const auto keepMutex = [](bool hold) {
        int ready[2];
        if (::pipe(ready) != 0)
            return pid_t(-1);
        const pid_t child = ::fork();
        if (child == 0) {
            bool done = false;
            if (!hold) {
                auto* kept = new VMutex(FALSE, L"held"); // open while this process lives
                done = kept->lock(0);                    // its file is made at the first use
                kept->unlock();
            } else if (!tovix::test::canActAsOtherUser() || tovix::test::becomeNobody()) {
                const HANDLE mutex = CreateMutexW(nullptr, FALSE, L"held");
                done = mutex != nullptr && WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0;
            }
            if (::write(ready[1], done ? "1" : "0", 1) != 1)
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char done = 0;
        const bool answered = ::read(ready[0], &done, 1) == 1;
        ::close(ready[0]);
        return answered && done == '1' ? child : pid_t(-1);
    };
    const pid_t keeper = keepMutex(false);
    const pid_t holder = keepMutex(true);
    EXPECT_GT(keeper, 0);
    EXPECT_GT(holder, 0);

    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
        TovixLog(L"held", true).write(L"Info: line");
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string said = testing::internal::GetCapturedStderr();
    for (const pid_t child : {holder, keeper})
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    TovixLog::setMutexWait(previous);
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_EQ(linesOf(textOf(logFile("held", today()))).size(), 3u);
    EXPECT_NE(said.find("The log held waited 300 ms for its mutex"), std::string::npos) << said;
    EXPECT_EQ(said.find("waited", said.find("waited") + 1), std::string::npos) << said;
}

// An empty product root would put the logs and the private temporary files under the current
// folder, which may be anyone's: it is an Error naming the setting, before anything is made.
TEST_F(TovixLogTest, AnEmptyProductRootIsRefusedBeforeAnythingIsMade) {
    registry_.write(std::string(kConfig) + "\"PRODUCT_ROOT_D\"=\"\"\n");
    tovix::test::ScopedTempDir current;
    const fs::path before = fs::current_path();
    fs::current_path(current.path());
    std::vector<std::wstring> errors;
    for (const auto& make : std::vector<std::function<void()>>{
             [] { TovixLog(L"schemalift", true).write(L"Info: line"); },
             [] { privateTempFolder(); }}) {
        try {
            make();
            errors.push_back(L"");
        } catch (const vexception& e) {
            errors.push_back(e.message());
        }
    }
    fs::current_path(before);
    for (const std::wstring& error : errors)
        EXPECT_NE(error.find(L"The setting PRODUCT_ROOT_D"), std::wstring::npos)
            << platform::wideToUtf8(error);
    EXPECT_TRUE(fs::is_empty(current.path()));
}

TEST_F(TovixLogTest, TheDebugLogWritesThroughTheFileLogAndSurvivesAFailingCleanUp) {
    configure("\"Debug\"=dword:00000001\n\"log_debug_history\"=dword:00000000\n");
    Warnings warnings;
    oldFile("debug", "20200101");
    // The old file is not removed (it has a second name): its clean-up failure is logged, and
    // that log line must not start the debug log's clean-up again.
    fs::create_hard_link(logFile("debug", "20200101"), root_.file("second"));
    logMessage(LogLevel::Info, L"hello %d", 7);
    const auto lines = linesOf(textOf(logFile("debug", today())));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(L" Info: hello 7"));
    ASSERT_EQ(warnings.texts.size(), 1u);
    EXPECT_NE(warnings.texts[0].find(L"Failed to remove log file"), std::wstring::npos);
    EXPECT_TRUE(fs::exists(logFile("debug", "20200101")));
}

// The end of a file's period, from the date in its name: never before today.
TEST_F(TovixLogTest, RotationDatesComeFromTheFileNameAndAreNeverPast) {
    struct Case {
        const wchar_t* file;
        DWORD days;
        std::wstring expected;
    } cases[] = {
        {L"C:\\logs\\tovixlog_x29990227.log", 1, L"29990228"},
        {L"C:\\logs\\tovixlog_x29990228.log", 1, L"29990301"},
        {L"C:\\logs\\tovixlog_x29960228.log", 1, L"29960229"}, // a leap year
        {L"C:\\logs\\tovixlog_x29981228.log", 7, L"29990104"},
        {L"C:\\logs\\tovixlog_x29990310.log", 0, L"29990310"},
        {L"C:\\logs\\tovixlog_x20200310.log", 1, tovix::logging::currentDate()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tovix::logging::getRotationDate(c.file, L"x", c.days), c.expected) << c.file;
    try {
        tovix::logging::getRotationDate(L"C:\\logs\\short.log", L"debug", 1);
        FAIL() << "a name shorter than the family's prefix was parsed";
    } catch (const vexception& e) {
        EXPECT_NE(e.toString().find(L"Failed to parse name"), std::wstring::npos) << e.toString();
        EXPECT_NE(e.toString().find(L"tovix::logging::getRotationDate"), std::wstring::npos);
    }
}

TEST_F(TovixLogTest, AnUnnamedLogIsNamedAfterTheProgramAndNeedsAProductRoot) {
    TovixLog(L"", true).write(L"Info: unnamed");
    EXPECT_TRUE(fs::exists(logFile("runtime_security_tests", today())))
        << ::testing::PrintToString(files());

    registry_.write(kConfig); // no PRODUCT_ROOT_D
    EXPECT_THROW(TovixLog(L"debug", true), VFileNotFoundException);
}
