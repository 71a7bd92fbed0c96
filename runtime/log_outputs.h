// The system services behind the LogManager's debug log and event log: the configuration
// key's Debug setting, the rotating file log "debug" and the product's event log.
#pragma once

#include "platform/event_log.h"
#include "platform/win_types.h"

#include <string>

namespace logoutputs {

// Reads the DWORD "Debug" of the configuration key (32-bit view): ERROR_SUCCESS with value set,
// ERROR_FILE_NOT_FOUND when absent, another code when the read failed.
DWORD readDebugSetting(DWORD& value);

// Writes one message to the file log "debug".
void writeDebugLogMessage(const std::wstring& message);

// Registers the program's event source; null with the last error set on failure.
HANDLE registerEventSource(const std::wstring& sourceName);
void deregisterEventSource(HANDLE source);

using ::EVENTLOG_ERROR_TYPE;
using ::EVENTLOG_INFORMATION_TYPE;
using ::EVENTLOG_SUCCESS;
using ::EVENTLOG_WARNING_TYPE;

// Reports one entry of event identifier 1, category 0, with the two strings.
bool reportEvent(HANDLE source, WORD type, const std::wstring& text,
                 const std::wstring& modulePath);

} // namespace logoutputs
