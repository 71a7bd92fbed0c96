/*
 * Handles each log message by putting its level label and ": " in front and writing it to the
 * "schemalift" file log. Single messages and batches both pass through write, which swallows every
 * failure except forced unwinding and reports only the first one on stderr. upgradeLogLabel maps
 * levels to names, and labelOf builds those labels with ": " once.
 */
#include "schemalift/upgrade_log.h"

#include "runtime/catch_sites.h"
#include "runtime/text.h"

#include <cstdio>
#include <cxxabi.h>

TovixLogSchemaLift::TovixLogSchemaLift() : log_(L"schemalift", true) {}

namespace {

// The level's label and ": ".
const std::wstring& labelOf(LogLevel level) {
    // Built once and indexed by the level's integer value, so Info through Crash must run 0 to 5
    // in this order.
    static const std::wstring labels[] = {
        upgradeLogLabel(LogLevel::Info) + L": ",       upgradeLogLabel(LogLevel::Warning) + L": ",
        upgradeLogLabel(LogLevel::Result) + L": ",     upgradeLogLabel(LogLevel::Error) + L": ",
        upgradeLogLabel(LogLevel::Unexpected) + L": ", upgradeLogLabel(LogLevel::Crash) + L": "};
    // One label for every level outside that range.
    static const std::wstring unknown = upgradeLogLabel(LogLevel(-1)) + L": ";
    if (level >= LogLevel::Info && level <= LogLevel::Crash)
        return labels[static_cast<int>(level)];
    return unknown;
}

} // namespace

void TovixLogSchemaLift::handle(LogLevel level, const std::wstring& text) {
    const tovix::logging::LogLine line{labelOf(level), text};
    write(std::span(&line, 1));
}

void TovixLogSchemaLift::handleLines(LogLevel level, std::span<const std::wstring> lines) {
    // The member vector is cleared and refilled, keeping its buffer across calls.
    lines_.clear();
    for (const std::wstring& text : lines)
        lines_.push_back({labelOf(level), text});
    write(lines_);
}

void TovixLogSchemaLift::write(std::span<const tovix::logging::LogLine> lines) {
    try {
        log_.write(lines);
    } catch (abi::__forced_unwind&) {
        // Forced unwinding of a cancelled thread is rethrown, never swallowed.
        throw;
    } catch (...) {
        // A log that cannot be written must not stop the upgrade; say so once, on stderr,
        // since the log itself is what failed.
        if (!reported_) {
            // Set before printing, so each handler prints at most one stderr line.
            reported_ = true;
            std::fprintf(
                stderr, "The upgrade log cannot be written: %s\n",
                cstr(caughtAsVException(VPLACE(L"", "TovixLogSchemaLift::write")).toString(),
                     CP_UTF8)
                    .c_str());
        }
    }
}

std::wstring upgradeLogLabel(LogLevel level) {
    if (level < LogLevel::Info || level > LogLevel::Crash)
        return L"Unknown";
    return wstr(logLevelName(level), CP_UTF8);
}
