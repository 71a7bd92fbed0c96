/*
 * Implements the Windows event-source calls on top of either a JSON-lines file or syslog.
 * RegisterEventSourceW wraps the source name in a handle. ReportEventW finds that object, copies
 * the strings and then checks TOVIX_EVENTLOG_FILE. When the variable is set and non-empty, it
 * builds one JSON line naming the log that logOf finds in the registry and appends it with
 * appendLine; otherwise it sends one syslog message. Both the variable and the registry are read
 * on every report, so a change to either takes effect at the next entry.
 */
#include "platform/event_log.h"

#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/held_folder.h"
#include "platform/registry.h"
#include "platform/registry_store.h"
#include "platform/text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const wchar_t* kEventLogKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog";

// Holds only the source name given at registration; ReportEventW recognises its handles by this
// type.
class EventSourceObject : public platform::KernelObject {
public:
    explicit EventSourceObject(std::wstring name) : name(std::move(name)) {}
    std::wstring name;
};

// The log whose key has a subkey named like the source.
std::wstring logOf(const std::wstring& source) {
    std::shared_ptr<const platform::registry_store::Hive> hive;
    // When the registry cannot be read, the entry still goes out under the default log.
    if (platform::registry_store::read(hive) != ERROR_SUCCESS)
        return L"Application";
    const std::wstring base = std::wstring(L"HKEY_LOCAL_MACHINE\\") + kEventLogKey;
    // Logs are tried in the order subKeyNames returns them, and the first one holding a key for
    // the source wins.
    for (const std::wstring& log : hive->subKeyNames(base))
        if (hive->exists(base + L"\\" + log + L"\\" + source))
            return log;
    return L"Application";
}

const char* typeName(WORD type) {
    switch (type) {
    case EVENTLOG_SUCCESS:
        return "success";
    case EVENTLOG_ERROR_TYPE:
        return "error";
    case EVENTLOG_WARNING_TYPE:
        return "warning";
    case EVENTLOG_INFORMATION_TYPE:
        return "information";
    case EVENTLOG_AUDIT_SUCCESS:
        return "audit-success";
    case EVENTLOG_AUDIT_FAILURE:
        return "audit-failure";
    default:
        return "unknown";
    }
}

// Audit failures go out at error priority like errors; information, audit success and unknown
// types all go out at LOG_INFO.
int syslogPriority(WORD type) {
    switch (type) {
    case EVENTLOG_ERROR_TYPE:
    case EVENTLOG_AUDIT_FAILURE:
        return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
        return LOG_WARNING;
    case EVENTLOG_SUCCESS:
        return LOG_NOTICE;
    default:
        return LOG_INFO;
    }
}

// Milliseconds come from the nanoseconds by truncating division, so 123456789 ns gives ".123".
std::string utcNow() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm tm{};
    gmtime_r(&now.tv_sec, &tm);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(now.tv_nsec / 1000000));
    return text;
}

// Returns false with the last error set on any failure. The refusal is printed to stderr only once
// per process, however often it recurs.
bool appendLine(const std::string& path, const std::string& line) {
    // The file's folder is checked from "/" and held; the file is opened inside it, never
    // through a link, never another user's, and readable by this user alone.
    platform::HeldFolder folder;
    std::string name;
    const std::string refusal = folder.openFolderOf(path, name);
    if (!refusal.empty()) {
        // errno is saved before fprintf, which may change it.
        const int error = errno;
        static std::once_flag said;
        std::call_once(said, [&] {
            std::fprintf(stderr, "The event log file %s is not written: %s\n", path.c_str(),
                         refusal.c_str());
        });
        platform::setLastErrorFromErrno(error, path.c_str());
        return false;
    }
    const int fd = folder.openOwnLog(name);
    if (fd < 0) {
        platform::setLastErrorFromErrno(errno, path.c_str());
        return false;
    }
    // One write of the whole line: appends of other processes never interleave with it.
    const ssize_t written = ::write(fd, line.data(), line.size());
    const int error = errno;
    ::close(fd);
    if (written != static_cast<ssize_t>(line.size())) {
        // A short write that set no errno is reported as disk full.
        platform::setLastErrorFromErrno(written < 0 ? error : ENOSPC);
        return false;
    }
    return true;
}

} // namespace

namespace platform {

std::string jsonString(const std::wstring& text) {
    std::string out = "\"";
    for (unsigned char c : wideToUtf8(text)) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

} // namespace platform

HANDLE RegisterEventSourceW(const wchar_t* server, const wchar_t* sourceName) {
    // An empty server string counts as this machine, just as null does.
    if (server != nullptr && *server != L'\0') {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (sourceName == nullptr || *sourceName == L'\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return platform::makeHandle(std::make_shared<EventSourceObject>(sourceName));
}

BOOL DeregisterEventSource(HANDLE eventSource) {
    // Only handles for which objectOf yields an EventSourceObject are closed; anything else fails
    // with ERROR_INVALID_HANDLE.
    if (!platform::objectOf<EventSourceObject>(eventSource)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(eventSource);
}

BOOL ReportEventW(HANDLE eventSource, WORD type, WORD category, DWORD eventId, void* /*userSid*/,
                  WORD stringCount, DWORD /*dataSize*/, const wchar_t** strings,
                  void* /*rawData*/) {
    const auto source = platform::objectOf<EventSourceObject>(eventSource);
    if (!source) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::vector<std::wstring> texts;
    for (WORD i = 0; i < stringCount; ++i)
        texts.emplace_back(strings != nullptr && strings[i] != nullptr ? strings[i] : L"");
    if (const char* file = std::getenv("TOVIX_EVENTLOG_FILE"); file != nullptr && *file != 0) {
        // Only the low 16 bits of the event id are written, so 0xC0000001 appears as 1.
        std::string line = "{\"time\":\"" + utcNow() +
                           "\",\"log\":" + platform::jsonString(logOf(source->name)) +
                           ",\"source\":" + platform::jsonString(source->name) + ",\"type\":\"" +
                           typeName(type) + "\",\"category\":" + std::to_string(category) +
                           ",\"event\":" + std::to_string(eventId & 0xFFFF) +
                           ",\"pid\":" + std::to_string(::getpid()) + ",\"strings\":[";
        for (std::size_t i = 0; i < texts.size(); ++i)
            line += (i == 0 ? "" : ",") + platform::jsonString(texts[i]);
        line += "]}\n";
        // A failed append returns FALSE with the last error set by appendLine; syslog is not tried
        // instead.
        return appendLine(file, line) ? TRUE : FALSE;
    }
    static std::mutex syslogLock; // openlog keeps the ident pointer: one source at a time
    std::lock_guard guard(syslogLock);
    // The ident has to outlive both openlog and closelog, which this local does because both calls
    // come before it goes out of scope.
    const std::string ident = platform::wideToUtf8(source->name);
    // Strings are joined with " | " so that one syslog message carries them all; with no strings
    // the message is empty.
    std::string message;
    for (const auto& text : texts)
        message += (message.empty() ? "" : " | ") + platform::wideToUtf8(text);
    ::openlog(ident.c_str(), LOG_PID, LOG_USER);
    ::syslog(syslogPriority(type), "%s", message.c_str());
    ::closelog();
    // The syslog path never reports failure.
    return TRUE;
}
