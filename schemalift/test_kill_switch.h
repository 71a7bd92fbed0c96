// A test aid: the upgrader kills itself with SIGKILL, as a power loss or the OOM killer would
// end it, at the moment it logs a chosen message, so that a test can interrupt an upgrade at an
// exact point (between two statements of a table re-creation, inside an import) and check that
// the next run finishes it. Off unless SCHEMALIFT_TEST_KILL_AT is set:
//   SCHEMALIFT_TEST_KILL_AT        text the message contains (a statement, "Upgrade step 11.0.3")
//   SCHEMALIFT_TEST_KILL_AT_COUNT  which message containing it (default 1: the first)
// Statements are logged before they run, so a kill at one comes just before it.
#pragma once

#include "runtime/log_manager.h"

#include <memory>
#include <string>

class TestKillSwitch : public ILogHandler {
public:
    using ILogHandler::handle;
    void handle(LogLevel level, const std::wstring& text) override;

    // The switch the environment asks for; null when it asks for none.
    static std::unique_ptr<TestKillSwitch> fromEnvironment();

private:
    TestKillSwitch(std::wstring text, int count) : text_(std::move(text)), left_(count) {}

    std::wstring text_;
    int left_;
};
