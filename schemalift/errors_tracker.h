// Turns what a command logs into its exit code: while a tracker exists, any message of level
// Error, Unexpected or Crash marks the run as failed.
#pragma once

#include "runtime/log_manager.h"

#include <functional>

class SchemaLiftErrorsTracker : public ILogHandler {
public:
    using ILogHandler::handle;
    void handle(LogLevel level, const std::wstring& text) override;

    // Set by the first Error, Unexpected or Crash message; never reset.
    bool errorsLogged = false;
};

// Runs the work with a tracker registered: 1 when it logged an error, else 0. An exception
// leaves as it came, with the tracker removed.
int runTracked(const std::function<void()>& work);
