/*
 * Registers an event source under a custom log. The log's key is made once with its size and
 * retention; then a source key with the supported types and message file is written, and the
 * source is opened. A named mutex holds other processes off meanwhile.
 */
#include "runtime/event_log_registration.h"

#include "platform/event_log.h"
#include "runtime/exclusive_task.h"
#include "runtime/registry.h"

namespace {

constexpr const wchar_t* kRegistrationMutex = L"{F485C63C-FF60-4c1a-A4BF-A3958C9F3D32}";
constexpr const wchar_t* kLogName = L"Tovix";
constexpr const wchar_t* kEventLogKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog";
constexpr const wchar_t* kSourceKeyBase = L"System\\CurrentControlSet\\Services\\EventLog\\";
constexpr DWORD kMaxSize = 0x800000;
constexpr DWORD kTypesSupported = 7; // error, warning and information

// The registry functions' view argument for the process's default view.
constexpr int kDefaultView = 0;

} // namespace

void ensureCustomEventLog(const std::wstring& logName) {
    const std::wstring key = std::wstring(kEventLogKey) + L"\\" + logName;
    // An existing log keeps its settings; MaxSize and Retention are written only when the key is
    // first made.
    if (registry::keyExists(HKEY_LOCAL_MACHINE, key.c_str(), kDefaultView))
        return;
    registry::Key created(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, false);
    created.set(L"MaxSize", kMaxSize);
    created.set(L"Retention", DWORD{0});
}

HANDLE registerEventSource(const std::wstring& sourceName) {
    ExclusiveTask task;
    // INFINITE waits however long another registration takes.
    task.Initialize(kRegistrationMutex, INFINITE);
    ensureCustomEventLog(kLogName);
    const std::wstring applicationSource =
        std::wstring(kSourceKeyBase) + L"Application\\" + sourceName;
    // When a source of the same name is already under the Application log, the name becomes the
    // log name, a colon, two spaces and the source name, so the two registrations stay apart.
    const std::wstring finalName =
        registry::keyExists(HKEY_LOCAL_MACHINE, applicationSource.c_str(), kDefaultView)
            ? std::wstring(kLogName) + L":  " + sourceName
            : sourceName;
    const std::wstring messageFile = registry::getstr(HKEY_LOCAL_MACHINE, registry::configKey,
                                                      L"TovixService", registry::view32);
    {
        // The key lives only in this block, ending before the source is opened.
        registry::Key source(HKEY_LOCAL_MACHINE,
                             std::wstring(kSourceKeyBase) + kLogName + L"\\" + finalName,
                             KEY_SET_VALUE, false);
        source.set(L"TypesSupported", kTypesSupported);
        source.set(L"EventMessageFile", messageFile.c_str());
    }
    return RegisterEventSourceW(nullptr, finalName.c_str());
}
