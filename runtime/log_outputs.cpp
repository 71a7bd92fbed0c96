#include "runtime/log_outputs.h"

#include "platform/errors.h"

namespace logoutputs {

DWORD readDebugSetting(DWORD& /*value*/) {
    return ERROR_FILE_NOT_FOUND;
}

void writeDebugLogMessage(const std::wstring& /*message*/) {}

HANDLE registerEventSource(const std::wstring& /*sourceName*/) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}

void deregisterEventSource(HANDLE /*source*/) {}

bool reportEvent(HANDLE /*source*/, WORD /*type*/, const std::wstring& /*text*/,
                 const std::wstring& /*modulePath*/) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
}

} // namespace logoutputs
