// The upgrade log: every message of the run, of every level, in the rotating file log
// "schemalift" of the product's admin\logs folder, each line the level's label, ": " and the text.
#pragma once

#include "runtime/log_manager.h"
#include "runtime/tovix_log.h"

class TovixLogSchemaLift : public ILogHandler {
public:
    TovixLogSchemaLift();

    using ILogHandler::handle;
    void handle(LogLevel level, const std::wstring& text) override;

private:
    tovix::logging::TovixLog log_;
    bool reported_ = false; // a write failure was shown
};

// "Info", "Warning", "Result", "Error", "Unexpected", "Crash"; "Unknown" for any other level.
std::wstring upgradeLogLabel(LogLevel level);
