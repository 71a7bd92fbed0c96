#include "runtime/log_outputs.h"

#include "platform/errors.h"
#include "runtime/event_log_registration.h"
#include "runtime/registry.h"
#include "runtime/tovix_log.h"

#include <cxxabi.h>

namespace logoutputs {

DWORD readDebugSetting(DWORD& value) {
    try {
        return static_cast<DWORD>(registry::lookup(HKEY_LOCAL_MACHINE, registry::configKey,
                                                   L"Debug", &value, registry::view32));
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return ERROR_INVALID_DATATYPE; // a value of the wrong type or size counts as a failed read
    }
}

void writeDebugLogMessage(const std::wstring& message) {
    // A failed clean-up of the debug log is itself logged through the LogManager, which would
    // write the debug log again, and fail again: a thread writes the debug log once at a time.
    static thread_local bool writing = false;
    if (writing)
        return;
    writing = true;
    struct Reset {
        ~Reset() { writing = false; }
    } reset;
    tovix::logging::TovixLog(L"debug", true).write(message);
}

HANDLE registerEventSource(const std::wstring& sourceName) {
    return ::registerEventSource(sourceName);
}

void deregisterEventSource(HANDLE source) {
    DeregisterEventSource(source);
}

bool reportEvent(HANDLE source, WORD type, const std::wstring& text,
                 const std::wstring& modulePath) {
    const std::wstring program = modulePath.substr(0, MAX_PATH);
    const wchar_t* strings[] = {text.c_str(), program.c_str()};
    return ReportEventW(source, type, 0, 1, nullptr, 2, 0, strings, nullptr) != FALSE;
}

} // namespace logoutputs
