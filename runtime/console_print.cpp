/*
 * printResult hands its arguments as a va_list to the log manager at level Result. The presets
 * rewrite the execute context's six console switches and clear the six event-log switches.
 */
#include "runtime/console_print.h"

#include "runtime/execute_context.h"
#include "runtime/log_manager.h"
#include "runtime/va_list_guard.h"

#include <cstdio>

namespace {

void applyPreset(const bool (&console)[6]) {
    unsigned char* flags = executeContextFlags();
    for (int level = 0; level < 6; ++level) {
        // Index level runs 0 to 5 from each block's base flag, so the preset arrays follow the
        // same level order.
        flags[kConsoleFlag + level] = console[level] ? 1 : 0;
        flags[kEventLogFlag + level] = 0;
    }
}

} // namespace

void printResult(const wchar_t* formatText, ...) {
    va_list arguments;
    va_start(arguments, formatText);
    VaListGuard guard(arguments);
    LogManager::instance().write(LogLevel::Result, formatText, arguments);
}

void printText(const std::wstring& text) {
    printResult(L"%s", text.c_str());
    std::fflush(stdout);
}

void applyInformerOutputPreset() {
    applyPreset({false, false, true, true, true, true});
}

void applyQuietOutputPreset() {
    applyPreset({false, false, false, false, false, false});
}
