#include "schemalift/upgrade_log.h"

#include "runtime/catch_sites.h"
#include "runtime/text.h"

#include <cstdio>
#include <cxxabi.h>

TovixLogSchemaLift::TovixLogSchemaLift() : log_(L"schemalift", true) {}

void TovixLogSchemaLift::handle(LogLevel level, const std::wstring& text) {
    try {
        log_.write(upgradeLogLabel(level) + L": " + text);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // A log that cannot be written must not stop the upgrade; say so once, on stderr,
        // since the log itself is what failed.
        if (!reported_) {
            reported_ = true;
            std::fprintf(
                stderr, "The upgrade log cannot be written: %s\n",
                cstr(caughtAsVException(VPLACE(L"", "TovixLogSchemaLift::handle")).toString(),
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
