#include "schemalift/upgrade_log.h"

#include "runtime/catch_sites.h"
#include "runtime/text.h"

#include <cstdio>
#include <cxxabi.h>

TovixLogSchemaLift::TovixLogSchemaLift() : log_(L"schemalift", true) {}

void TovixLogSchemaLift::handle(LogLevel level, const std::wstring& text) {
    try {
        static const std::wstring labels[] = {upgradeLogLabel(LogLevel::Info) + L": ",
                                              upgradeLogLabel(LogLevel::Warning) + L": ",
                                              upgradeLogLabel(LogLevel::Result) + L": ",
                                              upgradeLogLabel(LogLevel::Error) + L": ",
                                              upgradeLogLabel(LogLevel::Unexpected) + L": ",
                                              upgradeLogLabel(LogLevel::Crash) + L": "};
        if (level >= LogLevel::Info && level <= LogLevel::Crash)
            log_.write(labels[static_cast<int>(level)], text);
        else
            log_.write(upgradeLogLabel(level) + L": ", text);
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
