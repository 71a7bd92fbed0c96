/*
 * Prints service details in the text layout of the service control tool. listSystemUnits scans
 * three system folders for unit names and marks each one running or stopped by whether a runtime
 * invocation entry exists for it. printServiceStatus and printServiceConfig each read one service
 * through the service API and return false without printing when the read fails. Every block is
 * built from field, which pads a label to a fixed column, and numbered, which puts a number beside
 * its symbolic name; print then writes the result.
 */
#include "standins/wintools/service_listing.h"

#include "platform/errors.h"
#include "platform/text.h"
#include "standins/wintools/tool_support.h"

#include <cwchar>
#include <dirent.h>
#include <set>
#include <unistd.h>
#include <vector>

namespace wintools {

namespace {

// Adds each entry name in folder that is longer than ".service", ends in it and holds no '@', with
// the suffix cut off. For example "ssh.service" gives "ssh", while "getty@.service" and a bare
// ".service" are skipped. A folder that cannot be opened adds nothing, and because units is a set,
// a name found in several folders is kept once.
void collectUnits(const char* folder, std::set<std::string>& units) {
    DIR* dir = ::opendir(folder);
    if (dir == nullptr)
        return;
    // readdir returns null at the end of the listing; the "." and ".." entries it also returns
    // fail the suffix test.
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const std::string suffix = ".service";
        if (name.size() > suffix.size() && name.find('@') == std::string::npos &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            units.insert(name.substr(0, name.size() - suffix.size()));
    }
    ::closedir(dir);
}

// Any state value not listed here prints as UNKNOWN.
const wchar_t* stateName(DWORD state) {
    switch (state) {
    case SERVICE_STOPPED:
        return L"STOPPED";
    case SERVICE_START_PENDING:
        return L"START_PENDING";
    case SERVICE_STOP_PENDING:
        return L"STOP_PENDING";
    case SERVICE_RUNNING:
        return L"RUNNING";
    case SERVICE_CONTINUE_PENDING:
        return L"CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
        return L"PAUSE_PENDING";
    case SERVICE_PAUSED:
        return L"PAUSED";
    default:
        return L"UNKNOWN";
    }
}

// Only these three start types have names; any other value prints as UNKNOWN.
const wchar_t* startTypeName(DWORD startType) {
    switch (startType) {
    case SERVICE_AUTO_START:
        return L"AUTO_START";
    case SERVICE_DEMAND_START:
        return L"DEMAND_START";
    case SERVICE_DISABLED:
        return L"DISABLED";
    default:
        return L"UNKNOWN";
    }
}

// Eight spaces, the label left-aligned in 19 columns, then ": ", so every value starts in the same
// column. For example "START_TYPE" (10 characters) gets 9 spaces of padding. An empty label gives
// a line that only indents, which is used for the later dependency lines.
std::wstring field(const wchar_t* label, const std::wstring& value) {
    wchar_t line[64];
    std::swprintf(line, std::size(line), L"        %-19ls: ", label);
    return line + value + L"\n";
}

// A number and its name as the tool shows them: "4  RUNNING", "2   AUTO_START", the type in
// hexadecimal ("10  WIN32_OWN_PROCESS").
std::wstring numbered(const wchar_t* layout, DWORD number, const wchar_t* name) {
    wchar_t text[64];
    // The cast matches the %lu and %lx conversions of the layouts; swprintf cuts off text that
    // does not fit the 64-character buffer.
    std::swprintf(text, std::size(text), layout, static_cast<unsigned long>(number), name);
    return text;
}

// The name is always WIN32_OWN_PROCESS, whatever the number; the number is printed in hexadecimal.
std::wstring typeText(DWORD type) {
    return numbered(L"%lx  %ls", type, L"WIN32_OWN_PROCESS");
}

// Decimal number then name, for example SERVICE_RUNNING gives "4  RUNNING".
std::wstring stateText(DWORD state) {
    return numbered(L"%lu  %ls", state, stateName(state));
}

} // namespace

void listSystemUnits() {
    std::set<std::string> units;
    for (const char* folder : {"/lib/systemd/system", "/etc/systemd/system", "/etc/init.d"})
        collectUnits(folder, units);
    for (const auto& unit : units) {
        // A unit counts as running only when this entry exists; F_OK tests existence, not
        // readability.
        const std::string invocation = "/run/systemd/units/invocation:" + unit + ".service";
        const bool running = ::access(invocation.c_str(), F_OK) == 0;
        // No display name is read for units, so the unit name is printed for both fields.
        const std::wstring name = platform::utf8ToWide(unit);
        print(L"\nSERVICE_NAME: " + name + L"\nDISPLAY_NAME: " + name + L"\n" +
              field(L"TYPE", typeText(SERVICE_WIN32_OWN_PROCESS)) +
              field(L"STATE", stateText(running ? SERVICE_RUNNING : SERVICE_STOPPED)));
    }
}

bool printServiceStatus(SC_HANDLE service, const std::wstring& name) {
    // The status is printed only after QueryServiceStatus succeeds, so no partial block appears.
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status))
        return false;
    print(L"\nSERVICE_NAME: " + name + L"\n" + field(L"TYPE", typeText(status.dwServiceType)) +
          field(L"STATE", stateText(status.dwCurrentState)) +
          field(L"WIN32_EXIT_CODE", std::to_wstring(status.dwWin32ExitCode)) +
          field(L"CHECKPOINT", std::to_wstring(status.dwCheckPoint)) +
          field(L"WAIT_HINT", std::to_wstring(status.dwWaitHint)));
    return true;
}

bool printServiceConfig(SC_HANDLE service, const std::wstring& name) {
    DWORD needed = 0;
    // The first call, with no buffer, only asks for the needed size; any error other than
    // ERROR_INSUFFICIENT_BUFFER ends the read.
    QueryServiceConfigW(service, nullptr, 0, &needed);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    // The bytes hold the structure and the strings its pointers refer to, so config stays valid
    // only while buffer lives.
    std::vector<unsigned char> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service, config, needed, &needed))
        return false;
    std::wstring dependencies;
    // lpDependencies holds null-terminated names followed by an empty one. For example
    // "db\0cache\0\0" gives a DEPENDENCIES line for db and a blank-labelled line for cache,
    // aligned under it.
    for (const wchar_t* each = config->lpDependencies; *each != L'\0';
         each += std::wcslen(each) + 1)
        dependencies += dependencies.empty() ? field(L"DEPENDENCIES", each) : field(L"", each);
    // With no dependencies the label is still printed, with an empty value.
    if (dependencies.empty())
        dependencies = field(L"DEPENDENCIES", L"");
    // TAG is always printed as 0 and ERROR_CONTROL is always named NORMAL, whatever the
    // configuration holds.
    print(L"[SC] QueryServiceConfig SUCCESS\n\nSERVICE_NAME: " + name + L"\n" +
          field(L"TYPE", typeText(config->dwServiceType)) +
          field(L"START_TYPE",
                numbered(L"%lu   %ls", config->dwStartType, startTypeName(config->dwStartType))) +
          field(L"ERROR_CONTROL", numbered(L"%lu   %ls", config->dwErrorControl, L"NORMAL")) +
          field(L"BINARY_PATH_NAME", config->lpBinaryPathName) +
          field(L"LOAD_ORDER_GROUP", config->lpLoadOrderGroup) + field(L"TAG", L"0") +
          field(L"DISPLAY_NAME", config->lpDisplayName) + dependencies +
          field(L"SERVICE_START_NAME", config->lpServiceStartName));
    return true;
}

} // namespace wintools
