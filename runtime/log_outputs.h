// The system services behind the LogManager's debug log and event log. The registry, the
// rotating file log and the event-log sink provide them; until a program links those, the
// setting reads as absent, the debug log writes nothing and no event source registers.
#pragma once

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

constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;

// Reports one entry of event identifier 1, category 0, with the two strings.
bool reportEvent(HANDLE source, WORD type, const std::wstring& text,
                 const std::wstring& modulePath);

} // namespace logoutputs
