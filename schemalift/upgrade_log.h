// The upgrade log: every message of the run, of every level, in the rotating file log
// "schemalift" of the product's admin\logs folder, each line the level's label, ": " and the text.
#pragma once

#include "runtime/log_manager.h"
#include "runtime/tovix_log.h"

#include <span>
#include <vector>

class TovixLogSchemaLift : public ILogHandler {
public:
    TovixLogSchemaLift();

    using ILogHandler::handle;
    void handle(LogLevel level, const std::wstring& text) override;
    // The lines reach the file in one write.
    void handleLines(LogLevel level, std::span<const std::wstring> lines) override;

private:
    // Writes through the log; a failure is shown once and never stops the upgrade.
    void write(std::span<const tovix::logging::LogLine> lines);

    tovix::logging::TovixLog log_;
    std::vector<tovix::logging::LogLine> lines_; // kept to reuse its buffer
    bool reported_ = false;                      // a write failure was shown
};

// "Info", "Warning", "Result", "Error", "Unexpected", "Crash"; "Unknown" for any other level.
std::wstring upgradeLogLabel(LogLevel level);
