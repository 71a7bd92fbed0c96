// A second module of the process carrying its own copy of the runtime library.
#include "runtime/execute_context.h"
#include "runtime/log_manager.h"

extern "C" __attribute__((visibility("default"))) ExecuteContext* moduleExecuteContext() {
    return &executeContext();
}

extern "C" __attribute__((visibility("default"))) void moduleLogResult(const wchar_t* text) {
    logMessage(LogLevel::Result, L"%s", text);
}
