// The event log. Each entry is one JSON line appended to the file named by TOVIX_EVENTLOG_FILE
// or, without it, a syslog message whose ident is the source name:
//   {"time":"2026-12-12T14:10:00.123Z","log":"Tovix","source":"schemalift.exe","type":"error",
//    "category":0,"event":1,"pid":4242,"strings":["text","C:\\path\\schemalift.exe"]}
// "log" is the event log whose registry key lists the source
// (HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\EventLog\<log>\<source>), else
// "Application".
#pragma once

#include "platform/win_types.h"

#include <string>

constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// A handle for reporting under the source name; server must be null (this machine).
HANDLE RegisterEventSourceW(const wchar_t* server, const wchar_t* sourceName);
BOOL DeregisterEventSource(HANDLE eventSource);
// Writes one entry with the strings; raw data and the user SID are not recorded.
BOOL ReportEventW(HANDLE eventSource, WORD type, WORD category, DWORD eventId, void* userSid,
                  WORD stringCount, DWORD dataSize, const wchar_t** strings, void* rawData);

namespace platform {

// A JSON string literal of the text (UTF-8, control characters escaped).
std::string jsonString(const std::wstring& text);

} // namespace platform
