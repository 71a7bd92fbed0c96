/*
 * Exercises the process-wide LogManager through handlers that join its list when constructed and
 * leave it when destroyed, so a handler only sees messages written during its lifetime. Messages
 * come in through logMessage, which formats printf-style, or through LogManager::instance().write,
 * which takes a vexception. Every registered handler gets each message, but the console gets it
 * only when that level's switch is set in the flag block returned by executeContextFlags. That
 * flag block is shared by the whole process, so a test that changes a switch affects the tests
 * that run after it. When a handler throws, write passes the failure on after the other handlers
 * have run, while logMessage absorbs it.
 */
#include "runtime/execute_context.h"
#include "runtime/log_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Stores each level and text in arrival order so a test can compare the whole sequence at once.
class RecordingHandler : public ILogHandler {
public:
    void handle(LogLevel level, const std::wstring& text) override {
        seen.emplace_back(level, text);
    }
    std::vector<std::pair<LogLevel, std::wstring>> seen;
};

// Throws a vexception carrying its own text, so a test can tell which handler's failure came out
// of write.
class FailingHandler : public ILogHandler {
public:
    explicit FailingHandler(std::wstring why) : why_(std::move(why)) {}
    void handle(LogLevel, const std::wstring&) override { throw vexception(why_); }

private:
    std::wstring why_;
};

using Seen = std::vector<std::pair<LogLevel, std::wstring>>;

TEST(LogManager, DefaultSwitchesSendImportantLevelsToTheConsole) {
    RecordingHandler handler;
    // Giving the error a place makes its text gain an "at" line naming the function and source
    // line, which the console check rebuilds.
    const vexception error(L"error", VPLACE(L"", "f"));
    // Capture has to start before the first write, or the console output goes to the real stdout
    // and the comparison sees nothing.
    testing::internal::CaptureStdout();
    logMessage(LogLevel::Info, L"info %d", 1);
    logMessage(LogLevel::Warning, L"warning %s", L"w");
    // In these format strings %S takes a narrow string and %s a wide one, so "r" prints as r.
    logMessage(LogLevel::Result, L"result %S", "r");
    LogManager::instance().write(LogLevel::Error, error);
    logMessage(LogLevel::Crash, L"crash");
    const std::string console = testing::internal::GetCapturedStdout();

    // One message per line; the first has no leading line break, the last no trailing one.
    EXPECT_EQ(console, "result r\nerror\n   at (f line " + std::to_string(error.places()[0].line) +
                           ")\ncrash");
    // The handler gets all five messages whatever the console switches say, and the error arrives
    // as its full toString text, place line included.
    EXPECT_EQ(handler.seen, (Seen{{LogLevel::Info, L"info 1"},
                                  {LogLevel::Warning, L"warning w"},
                                  {LogLevel::Result, L"result r"},
                                  {LogLevel::Error, error.toString()},
                                  {LogLevel::Crash, L"crash"}}));
}

TEST(LogManager, SwitchesInTheExecuteContextTakeEffect) {
    RecordingHandler handler;
    // The switch for a level sits at kConsoleFlag plus the level's value, where 1 prints and 0
    // keeps the message off the console.
    unsigned char* flags = executeContextFlags();
    flags[kConsoleFlag + static_cast<int>(LogLevel::Info)] = 1;
    flags[kConsoleFlag + static_cast<int>(LogLevel::Error)] = 0;
    testing::internal::CaptureStdout();
    logMessage(LogLevel::Info, L"now visible");
    logMessage(LogLevel::Error, L"now hidden");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "now visible");
    // Both messages reach the handler, because the switches only govern the console.
    EXPECT_EQ(handler.seen.size(), 2u);
}

TEST(LogManager, LevelOutsideTheSwitchBlockReachesOnlyTheHandlers) {
    RecordingHandler handler;
    unsigned char* flags = executeContextFlags();
    // Everything below kConsoleUsedFlag is set, so any level that reads a switch outside its slot
    // would show up in the captured output.
    for (std::size_t i = 0; i < kConsoleUsedFlag; ++i)
        flags[i] = 1; // every switch on: a level read past them would print
    testing::internal::CaptureStdout();
    // 7 and -1 fall outside the switch block; -1 would index before it, so the check has to reject
    // negative levels too.
    logMessage(static_cast<LogLevel>(7), L"odd");
    logMessage(static_cast<LogLevel>(-1), L"negative");
    LogManager::instance().write(static_cast<LogLevel>(12), vexception(L"beyond"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(handler.seen.size(), 3u);
    // A value with no name, 6 here, yields the text "Unknown level" rather than failing.
    EXPECT_STREQ(logLevelName(static_cast<LogLevel>(6)), "Unknown level");
    EXPECT_STREQ(logLevelName(LogLevel::Unexpected), "Unexpected");
}

TEST(LogManager, FailingHandlerDoesNotHideTheMessageFromTheOthers) {
    // Both failing handlers throw on every message, one registered before the recorder and one
    // after it.
    FailingHandler first(L"upgrade log is full");
    RecordingHandler tracker;
    FailingHandler third(L"second failure");
    testing::internal::CaptureStdout();
    try {
        LogManager::instance().write(LogLevel::Error, vexception(L"step failed"));
        ADD_FAILURE() << "the handler's failure must leave write";
    } catch (const vexception& e) {
        // Only one failure can leave write: the text of the handler registered first.
        EXPECT_EQ(e.message(), L"upgrade log is full");
    }
    // logMessage goes through the same handlers but does not throw, so the test simply carries on.
    logMessage(LogLevel::Error, L"formatted %d", 2); // swallows the failures
    // This call only ends the capture; the text is thrown away.
    testing::internal::GetCapturedStdout();
    // The recorder between the two failing handlers still got both messages, in order.
    EXPECT_EQ(tracker.seen,
              (Seen{{LogLevel::Error, L"step failed"}, {LogLevel::Error, L"formatted 2"}}));
}

TEST(LogManager, HandlerStopsReceivingOnceDestroyed) {
    RecordingHandler kept;
    {
        RecordingHandler shortLived;
        // Both handlers are registered while shortLived is in scope.
        logMessage(LogLevel::Info, L"both");
        EXPECT_EQ(shortLived.seen.size(), 1u);
    }
    // shortLived's destructor took it out of the list, so only kept receives this message, which
    // makes two in all.
    logMessage(LogLevel::Info, L"one");
    EXPECT_EQ(kept.seen.size(), 2u);
}

class AnnouncesDeletion : public ILogHandler {
public:
    // Writes to stderr, where the death test below looks for proof that the handler was deleted.
    ~AnnouncesDeletion() override { std::fputs("handler deleted at exit", stderr); }
    void handle(LogLevel, const std::wstring&) override {}
};

// Threads write while another one takes handlers out of the list and puts them back: every
// message reaches the handler that stays, once.
TEST(LogManager, TheHandlerListChangesWhileOtherThreadsWrite) {
    // The counter is atomic because handle runs on all writer threads at once.
    struct Counting : ILogHandler {
        std::atomic<int> seen{0};
        void handle(LogLevel, const std::wstring&) override { ++seen; }
    };
    unsigned char& console = executeContextFlags()[kConsoleFlag + static_cast<int>(LogLevel::Info)];
    const unsigned char wasShown = std::exchange(console, 0);
    constexpr int kWriters = 6;
    constexpr int kMessages = 300;
    Counting staying;
    // Constructing each of the 64 handlers registers it, so the mover starts with them already in
    // the list.
    std::vector<Counting> moving(64); // the list grows and shrinks by these
    std::atomic<bool> done{false};
    // Empties the list of these 64 and fills it again, over and over, until every writer has
    // finished.
    std::thread mover([&] {
        while (!done) {
            for (auto& handler : moving)
                LogManager::instance().removeHandler(&handler);
            for (auto& handler : moving)
                LogManager::instance().addHandler(&handler);
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t)
        writers.emplace_back([] {
            for (int i = 0; i < kMessages; ++i)
                logMessage(LogLevel::Info, L"message %d", i);
        });
    for (auto& writer : writers)
        writer.join();
    // The mover may only stop after the writers are joined, so the list keeps changing for the
    // whole write phase.
    done = true;
    mover.join();
    console = wasShown;
    // 6 writers × 300 messages = 1800, which holds only if no message was lost or delivered twice
    // while the list changed.
    EXPECT_EQ(staying.seen.load(), kWriters * kMessages);
}

TEST(LogManager, HandlerStillRegisteredAtExitIsDeleted) {
    EXPECT_EXIT(
        {
            new AnnouncesDeletion;
            std::exit(0);
        },
        testing::ExitedWithCode(0), "handler deleted at exit");
}

} // namespace
