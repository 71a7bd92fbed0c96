/*
 * Implements the service-control-manager calls over a table of service records kept as one
 * tab-separated line per service in the file "services" of the run directory. Each request builds
 * a TableLock, which parses the file and marks stopped any record whose process has gone. A change
 * also holds the lock file for the whole request and then rewrites the whole table. Handles carry
 * only a service name, so each call finds its record again by case-insensitive name. Start
 * launches a detached process and records its pid and start time; stop, pause and continue signal
 * it, and an optional transition hook can refuse or edit each start or control result before it is
 * saved.
 */
#include "platform/services.h"

#include "platform/command_line.h"
#include "platform/errors.h"
#include "platform/file_replacement.h"
#include "platform/handles.h"
#include "platform/named_object_path.h"
#include "platform/own_files.h"
#include "platform/path_map.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using platform::utf8ToWide;
using platform::wideToUtf8;

// Lets a BOOL-returning call set the last error and fail in a single return statement.
BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// The same for the calls that return a handle, where failure is nullptr.
SC_HANDLE failHandle(DWORD code) {
    SetLastError(code);
    return nullptr;
}

// Lower-cases each character alone; every comparison of service names and the database name goes
// through this, which makes them case-insensitive.
std::wstring lowered(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// ---------------------------------------------------------------------------------------------
// The table and its file

struct ServiceRecord {
    std::wstring name;
    std::wstring displayName;
    std::wstring binaryPath;
    std::wstring loadOrderGroup;
    std::vector<std::wstring> dependencies; // "+Group" for a load-order group
    DWORD startType = SERVICE_DEMAND_START;
    DWORD errorControl = SERVICE_ERROR_NORMAL;
    // A new record starts stopped, accepting no controls, with zero exit codes, checkpoint and
    // hint; CreateServiceW sets only the service type.
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
    // 0 means no process is tracked: either the service has no binary path or it is not running.
    // reconcile and stop test this.
    pid_t pid = 0;
    unsigned long long startTime = 0; // the process's start time, against a reused pid
    // Set when stop signals the process, so that when the process is later found gone its exit
    // code is ERROR_SUCCESS rather than ERROR_PROCESS_ABORTED.
    bool stopRequested = false;
};

// Text fields are UTF-8 with backslash, tab and line breaks escaped.
std::string escape(const std::wstring& text) {
    // Escaping keeps tab and line breaks free to separate fields and records; the text is first
    // converted to UTF-8 and escaped byte by byte.
    std::string out;
    for (char c : wideToUtf8(text)) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::wstring unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text is kept as it is. After any other backslash, t, n and r
        // become control characters and every other character stands for itself, so "\\\\" gives
        // one backslash.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return utf8ToWide(out);
}

// The names are joined with '/' and escaped as one field, e.g. {"Tcpip", "+NetGroup"} becomes
// "Tcpip/+NetGroup".
std::string joinDependencies(const std::vector<std::wstring>& names) {
    std::wstring joined;
    for (const std::wstring& name : names)
        joined += (joined.empty() ? L"" : L"/") + name;
    return escape(joined);
}

// Empty pieces are dropped, so an empty field gives no dependencies and "a//b" gives two.
std::vector<std::wstring> splitDependencies(const std::string& field) {
    std::vector<std::wstring> names;
    std::wstringstream stream(unescape(field));
    for (std::wstring name; std::getline(stream, name, L'/');)
        if (!name.empty())
            names.push_back(name);
    return names;
}

// Always 17 tab-separated fields in this order; parseRecord depends on both the order and the
// count.
std::string formatRecord(const ServiceRecord& r) {
    std::ostringstream line;
    const SERVICE_STATUS& s = r.status;
    line << escape(r.name) << '\t' << escape(r.displayName) << '\t' << escape(r.binaryPath) << '\t'
         << escape(r.loadOrderGroup) << '\t' << joinDependencies(r.dependencies) << '\t'
         << r.startType << '\t' << r.errorControl << '\t' << s.dwServiceType << '\t'
         << s.dwCurrentState << '\t' << s.dwControlsAccepted << '\t' << s.dwWin32ExitCode << '\t'
         << s.dwServiceSpecificExitCode << '\t' << s.dwCheckPoint << '\t' << s.dwWaitHint << '\t'
         << r.pid << '\t' << r.startTime << '\t' << (r.stopRequested ? 1 : 0);
    return line.str();
}

std::optional<ServiceRecord> parseRecord(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    for (std::string field; std::getline(stream, field, '\t');)
        fields.push_back(field);
    // A line with any other field count, such as a blank or cut-off line, gives nothing, and the
    // table reader skips it.
    if (fields.size() != 17)
        return std::nullopt;
    // Without error checks: a field that is not a number reads as 0.
    auto number = [&](size_t i) { return std::strtoull(fields[i].c_str(), nullptr, 10); };
    ServiceRecord r;
    r.name = unescape(fields[0]);
    r.displayName = unescape(fields[1]);
    r.binaryPath = unescape(fields[2]);
    r.loadOrderGroup = unescape(fields[3]);
    r.dependencies = splitDependencies(fields[4]);
    r.startType = static_cast<DWORD>(number(5));
    r.errorControl = static_cast<DWORD>(number(6));
    // Same order as formatRecord: type, state, controls accepted, Win32 exit code,
    // service-specific exit code, checkpoint, wait hint.
    r.status = {static_cast<DWORD>(number(7)),  static_cast<DWORD>(number(8)),
                static_cast<DWORD>(number(9)),  static_cast<DWORD>(number(10)),
                static_cast<DWORD>(number(11)), static_cast<DWORD>(number(12)),
                static_cast<DWORD>(number(13))};
    r.pid = static_cast<pid_t>(number(14));
    r.startTime = number(15);
    r.stopRequested = number(16) != 0;
    return r;
}

// The start time of a live process (field 22 of its stat line), or nothing when it has gone
// or is a zombie.
std::optional<unsigned long long> processStartTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    // The command name in parentheses may itself hold spaces or ')', so parsing starts after the
    // last ')'; close + 2 skips ") " and lands on the state, field 3.
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    rest >> state;
    if (state == "Z" || state == "X")
        return std::nullopt;
    std::string skipped;
    // Reads fields 4 to 21, 18 of them, so the next read is field 22, the start time in clock
    // ticks since boot.
    for (int field = 4; field < 22; ++field)
        rest >> skipped;
    unsigned long long startTime = 0;
    rest >> startTime;
    return startTime;
}

bool processAlive(const ServiceRecord& r) {
    const auto startTime = processStartTime(r.pid);
    // Comparing start times catches a reused pid: another process given the same pid has a
    // different start time and counts as gone.
    return startTime && *startTime == r.startTime;
}

// A service whose process has gone is stopped; true when the record changed.
bool reconcile(ServiceRecord& r) {
    // Records without a process, pid 0, are never changed here.
    if (r.pid == 0 || processAlive(r))
        return false;
    r.status.dwWin32ExitCode = r.stopRequested ? ERROR_SUCCESS : ERROR_PROCESS_ABORTED;
    r.status.dwCurrentState = SERVICE_STOPPED;
    r.status.dwCheckPoint = 0;
    r.status.dwWaitHint = 0;
    r.status.dwControlsAccepted = 0;
    r.pid = 0;
    r.startTime = 0;
    r.stopRequested = false;
    return true;
}

// What a request does with the table.
enum class TableAccess { Read, Change };

// The whole table for one request. A change holds the table's lock, the writer's own 0600 file,
// for the whole request, and save() replaces the file; a reader takes no lock (the table is
// only ever replaced whole, by a rename) and sees a service whose process has gone as stopped
// without writing that down, so a user who may only read the table can never hold it up.
class TableLock {
public:
    // The directory's mkdir result is ignored; when it already exists the call simply fails.
    explicit TableLock(TableAccess access) {
        const std::string dir = platform::runDirectory();
        ::mkdir(dir.c_str(), 0755);
        path_ = dir + "/services";
        if (access == TableAccess::Change) {
            // The lock is taken before reading, so one change's read, edit and save cannot
            // interleave with another's.
            lockFd_ = platform::own_files::lockOwnLockFile(path_ + ".lock");
            if (lockFd_ < 0) {
                code_ = platform::errorFromErrno(errno);
                return;
            }
        }
        // A missing or unreadable file reads as an empty table.
        std::ifstream in(path_);
        bool changed = false;
        for (std::string line; std::getline(in, line);)
            if (auto record = parseRecord(line)) {
                changed |= reconcile(*record);
                records.push_back(std::move(*record));
            }
        // Only a changer writes the reconciled records back; a reader keeps them in memory.
        if (changed && access == TableAccess::Change)
            save();
    }
    ~TableLock() {
        if (lockFd_ >= 0)
            ::close(lockFd_);
    }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

    DWORD error() const { return code_; }

    // A linear, case-insensitive search; the first match wins.
    ServiceRecord* find(const std::wstring& name) {
        const std::wstring key = lowered(name);
        for (ServiceRecord& r : records)
            if (lowered(r.name) == key)
                return &r;
        return nullptr;
    }

    bool save() {
        std::string text;
        for (const ServiceRecord& r : records)
            text += formatRecord(r) + '\n';
        // Writes the whole table at once with mode 0644, so other users can read it; saved() takes
        // errno as the reason when this returns false.
        return platform::replaceFile(path_, text, 0644);
    }

    // Public so that calls can edit records in place before save().
    std::vector<ServiceRecord> records;

private:
    std::string path_;
    int lockFd_ = -1;
    DWORD code_ = ERROR_SUCCESS;
};

// ---------------------------------------------------------------------------------------------
// Handles

struct ServiceHandle : platform::KernelObject {
    // The handle carries only a name; the manager's handle has an empty name.
    explicit ServiceHandle(std::wstring name) : name(std::move(name)) {}
    std::wstring name; // empty for the manager
};

// manager chooses the handle kind required: a service handle passed as a manager, or the reverse,
// fails with ERROR_INVALID_HANDLE.
std::shared_ptr<ServiceHandle> serviceOf(SC_HANDLE handle, bool manager) {
    auto object = platform::objectOf<ServiceHandle>(handle);
    if (!object || object->name.empty() != manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

// Runs body(table, record) for the service of the handle under the table lock; the failures of
// a bad handle, an unreadable table or a service deleted meanwhile come first.
template <typename Body> BOOL withRecord(SC_HANDLE handle, TableAccess access, Body body) {
    // The handle holds only a name, so the record is looked up again on every call; one removed
    // since the handle was opened fails with ERROR_SERVICE_MARKED_FOR_DELETE.
    const auto service = serviceOf(handle, false);
    if (!service)
        return FALSE;
    TableLock table(access);
    if (table.error() != ERROR_SUCCESS)
        return fail(table.error());
    ServiceRecord* r = table.find(service->name);
    if (r == nullptr)
        return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    return body(table, *r);
}

BOOL saved(TableLock& table) {
    return table.save() ? TRUE : fail(platform::errorFromErrno(errno));
}

// Shared by runHook and setTransitionHook; the lock guards only g_hook itself.
std::mutex g_hookLock;
platform::services::TransitionHook g_hook;

// The hook's answer for a status a request leads to (0 when there is no hook).
DWORD runHook(const std::wstring& name, DWORD request, SERVICE_STATUS& status) {
    // The hook is copied under the lock and called outside it. The hook can then call
    // setTransitionHook without deadlock, and a replacement during a call does not affect that
    // call.
    platform::services::TransitionHook hook;
    {
        std::lock_guard guard(g_hookLock);
        hook = g_hook;
    }
    // status is passed by reference, so the hook can edit the status that request() then saves.
    return hook ? hook(name, request, status) : ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Service processes

// Starts the command line as a process of a session of its own, not a child of this process
// (it outlives the caller, as a service does); its standard handles are the null device.
DWORD startServiceProcess(const std::wstring& commandLine, pid_t* pid) {
    const std::vector<std::wstring> tokens = platform::splitWindowsCommandLine(commandLine, true);
    if (tokens.empty())
        return ERROR_INVALID_PARAMETER;
    std::vector<std::string> arguments;
    // Only the program is mapped to a native path; the arguments are passed on as UTF-8.
    arguments.push_back(platform::windowsToNativePath(tokens[0]));
    for (size_t i = 1; i < tokens.size(); ++i)
        arguments.push_back(wideToUtf8(tokens[i]));
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Checking before forking reports a missing or non-executable program with its path and
    // without forking.
    if (::access(argv[0], X_OK) != 0)
        return platform::errorFromErrno(errno, argv[0]);

    // Both ends close on exec. A successful exec therefore leaves no writer behind and the parent
    // reads end-of-file without an 'E' message.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return platform::errorFromErrno(errno);
    // A double fork: the middle process starts a new session, forks the service and exits. The
    // parent then reaps the middle process, so the service is not the caller's child.
    const pid_t middle = ::fork();
    if (middle < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return platform::errorFromErrno(errno);
    }
    if (middle == 0) {
        // Only async-signal-safe calls from here to the exec.
        ::setsid();
        const pid_t service = ::fork();
        if (service == 0) {
            // Standard input, output and error become the null device. The close_range call that
            // follows marks every descriptor from 3 up as close-on-exec, so none of the caller's
            // descriptors reach the service.
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
            // The signal mask and every signal's disposition are reset, because the service would
            // otherwise inherit the caller's.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            struct sigaction defaults {};
            defaults.sa_handler = SIG_DFL;
            for (int s = 1; s < NSIG; ++s)
                ::sigaction(s, &defaults, nullptr);
            ::execve(argv[0], argv.data(), environ);
            // exec returned, so it failed: report 'E' with errno and exit with 127.
            const int error = errno;
            char message[1 + sizeof error] = {'E'};
            std::memcpy(message + 1, &error, sizeof error);
            (void)!::write(report[1], message, sizeof message);
            ::_exit(127);
        }
        // The middle process reports 'P' with the service's pid (negative when its fork failed),
        // then exits with 1 on that failure and with 0 otherwise.
        char message[1 + sizeof service] = {'P'};
        std::memcpy(message + 1, &service, sizeof service);
        (void)!::write(report[1], message, sizeof message);
        ::_exit(service < 0 ? 1 : 0);
    }
    ::close(report[1]);
    // Reaps the middle process, retrying on EINTR; after that only the service may still hold the
    // pipe's write end.
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    // A signal may interrupt a read: read again rather than take it for the end.
    const auto readFully = [&](char* into, std::size_t size) {
        // True only when all size bytes arrived; end-of-file or an error first gives false.
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::read(report[0], into + got, size - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        return got == size;
    };
    pid_t started = -1;
    int execError = 0;
    char message[1 + sizeof(int) + sizeof(pid_t)];
    // Reads tagged messages until end-of-file: 'P' from the middle process, then 'E' from the
    // service only when its exec failed.
    while (readFully(message, 1)) {
        if (message[0] == 'P' && readFully(message + 1, sizeof(pid_t)))
            std::memcpy(&started, message + 1, sizeof(pid_t));
        else if (message[0] == 'E' && readFully(message + 1, sizeof(int)))
            std::memcpy(&execError, message + 1, sizeof(int));
    }
    ::close(report[0]);
    // No pid message, or a failed second fork, is reported as ERROR_NOT_ENOUGH_MEMORY.
    if (started <= 0)
        return ERROR_NOT_ENOUGH_MEMORY;
    // An exec failure wins even though a pid arrived; the code is mapped with the program's path.
    if (execError != 0)
        return platform::errorFromErrno(execError, argv[0]);
    *pid = started;
    return ERROR_SUCCESS;
}

// Waits up to timeoutMs for a process (not a child) to end.
bool waitForProcessEnd(pid_t pid, int timeoutMs) {
    // A pidfd works for processes that are not children; ESRCH means the process is already gone,
    // which counts as ended, while other errors count as not ended.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return errno == ESRCH;
    pollfd polled{pidfd, POLLIN, 0};
    // The pidfd becomes readable when the process ends, so only a poll result of 1 means it ended
    // within the timeout.
    const bool ended = ::poll(&polled, 1, timeoutMs) == 1;
    ::close(pidfd);
    return ended;
}

constexpr int kStopGraceMs = 5000;

void markRunning(ServiceRecord& r) {
    // A running service accepts stop as well as pause and continue.
    r.status.dwCurrentState = SERVICE_RUNNING;
    r.status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
    r.status.dwWin32ExitCode = ERROR_SUCCESS;
    r.status.dwServiceSpecificExitCode = 0;
    r.status.dwCheckPoint = 0;
    r.status.dwWaitHint = 0;
}

bool isActiveState(DWORD state) {
    return state != SERVICE_STOPPED;
}

// Applies a control to the record; the Win32 code of a refusal.
DWORD applyControl(TableLock& table, ServiceRecord& r, DWORD control) {
    // Called by request() on a copy of the record, so a refusal leaves the stored record as it
    // was.
    const DWORD state = r.status.dwCurrentState;
    switch (control) {
    case SERVICE_CONTROL_STOP: {
        if (state == SERVICE_STOPPED)
            return ERROR_SERVICE_NOT_ACTIVE;
        // Stop is refused while any active service lists this one among its dependencies, compared
        // case-insensitively.
        for (const ServiceRecord& other : table.records) {
            const bool dependent =
                std::any_of(other.dependencies.begin(), other.dependencies.end(),
                            [&](const std::wstring& d) { return lowered(d) == lowered(r.name); });
            if (dependent && isActiveState(other.status.dwCurrentState))
                return ERROR_DEPENDENT_SERVICES_RUNNING;
        }
        // SIGCONT first, so that a paused (SIGSTOPped) process can act on SIGTERM.
        if (r.pid != 0) {
            r.stopRequested = true;
            ::kill(r.pid, SIGCONT);
            ::kill(r.pid, SIGTERM);
            // The process outlived the 5000 ms grace: the service is saved as stop pending with
            // checkpoint 1 and a 5000 ms hint. A later table read then marks it stopped with
            // ERROR_SUCCESS once the process is gone, because stopRequested is set.
            if (!waitForProcessEnd(r.pid, kStopGraceMs)) {
                r.status.dwCurrentState = SERVICE_STOP_PENDING;
                r.status.dwCheckPoint = 1;
                r.status.dwWaitHint = kStopGraceMs;
                return ERROR_SUCCESS;
            }
            // The process has ended, so reconcile marks it stopped with ERROR_SUCCESS and clears
            // the pid.
            reconcile(r);
            return ERROR_SUCCESS;
        }
        // Without a process the stop takes effect at once.
        r.status.dwCurrentState = SERVICE_STOPPED;
        r.status.dwControlsAccepted = 0;
        r.status.dwWin32ExitCode = ERROR_SUCCESS;
        r.status.dwCheckPoint = r.status.dwWaitHint = 0;
        return ERROR_SUCCESS;
    }
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: {
        if (state == SERVICE_STOPPED)
            return ERROR_SERVICE_NOT_ACTIVE;
        // Only running or paused services take either control; pausing a paused service succeeds
        // and leaves it paused.
        if (state != SERVICE_RUNNING && state != SERVICE_PAUSED)
            return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        const bool pause = control == SERVICE_CONTROL_PAUSE;
        if (r.pid != 0)
            ::kill(r.pid, pause ? SIGSTOP : SIGCONT);
        r.status.dwCurrentState = pause ? SERVICE_PAUSED : SERVICE_RUNNING;
        return ERROR_SUCCESS;
    }
    case SERVICE_CONTROL_INTERROGATE:
        return state == SERVICE_STOPPED ? ERROR_SERVICE_NOT_ACTIVE : ERROR_SUCCESS;
    default:
        return ERROR_INVALID_SERVICE_CONTROL;
    }
}

DWORD applyStart(TableLock& table, ServiceRecord& r) {
    // Entries starting with "+" are load-order groups and are not checked. Each named dependency
    // must exist and be running; a paused one fails with ERROR_SERVICE_DEPENDENCY_FAIL.
    if (r.status.dwCurrentState != SERVICE_STOPPED)
        return ERROR_SERVICE_ALREADY_RUNNING;
    if (r.startType == SERVICE_DISABLED)
        return ERROR_SERVICE_DISABLED;
    for (const std::wstring& dependency : r.dependencies) {
        if (dependency.starts_with(L"+"))
            continue;
        const ServiceRecord* needed = table.find(dependency);
        if (needed == nullptr || needed->status.dwCurrentState != SERVICE_RUNNING)
            return ERROR_SERVICE_DEPENDENCY_FAIL;
    }
    // With no binary path the service is marked running without a process; its pid stays 0, so
    // reconcile never stops it.
    if (!r.binaryPath.empty()) {
        pid_t pid = 0;
        if (const DWORD code = startServiceProcess(r.binaryPath, &pid); code != ERROR_SUCCESS)
            return code;
        r.pid = pid;
        r.startTime = processStartTime(pid).value_or(0);
        r.stopRequested = false;
    }
    markRunning(r);
    return ERROR_SUCCESS;
}

// Runs a start (request 0) or control on the named service under the table lock.
BOOL request(SC_HANDLE handle, DWORD requestCode, SERVICE_STATUS* status) {
    return withRecord(handle, TableAccess::Change, [&](TableLock& table, ServiceRecord& r) {
        ServiceRecord changed = r;
        DWORD code = requestCode == 0 ? applyStart(table, changed)
                                      : applyControl(table, changed, requestCode);
        if (code == ERROR_SUCCESS)
            code = runHook(changed.name, requestCode, changed.status);
        if (status != nullptr)
            *status = code == ERROR_SUCCESS ? changed.status : r.status;
        if (code != ERROR_SUCCESS)
            return fail(code);
        r = changed;
        return saved(table);
    });
}

// Reads a list of strings each ending in NUL and closed by an empty string; nullptr gives no
// names, e.g. L"A\0B\0\0" gives {"A", "B"}.
std::vector<std::wstring> multiString(const wchar_t* list) {
    std::vector<std::wstring> names;
    for (const wchar_t* p = list; p != nullptr && *p != L'\0'; p += std::wcslen(p) + 1)
        names.emplace_back(p);
    return names;
}

// Places the strings after the fixed part of a buffer; returns the next free byte.
wchar_t* placeString(BYTE*& next, const std::wstring& text) {
    // Copies the text with its terminator and moves next past it; the caller must have sized the
    // buffer with stringBytes.
    auto* target = reinterpret_cast<wchar_t*>(next);
    std::wmemcpy(target, text.c_str(), text.size() + 1);
    next += (text.size() + 1) * sizeof(wchar_t);
    return target;
}

DWORD stringBytes(const std::wstring& text) {
    // Includes the terminator: "abc" needs 4 * sizeof(wchar_t) bytes, 16 where wchar_t is 4 bytes.
    return static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
}

} // namespace

SC_HANDLE OpenSCManagerW(const wchar_t* machine, const wchar_t* database, DWORD /*access*/) {
    // Only the local machine and the active database (none, empty or "ServicesActive" in any case)
    // are accepted; the access mask is ignored.
    const bool local = machine == nullptr || *machine == L'\0';
    const bool active =
        database == nullptr || *database == L'\0' || lowered(database) == L"servicesactive";
    if (!local || !active)
        return failHandle(ERROR_INVALID_PARAMETER);
    return platform::makeHandle(std::make_shared<ServiceHandle>(L""));
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, const wchar_t* name, DWORD /*access*/) {
    if (!serviceOf(manager, true))
        return nullptr;
    if (name == nullptr || *name == L'\0')
        return failHandle(ERROR_INVALID_NAME);
    TableLock table(TableAccess::Read);
    if (table.error() != ERROR_SUCCESS)
        return failHandle(table.error());
    const ServiceRecord* r = table.find(name);
    if (r == nullptr)
        return failHandle(ERROR_SERVICE_DOES_NOT_EXIST);
    // The handle keeps the name as stored, not as the caller spelled it.
    return platform::makeHandle(std::make_shared<ServiceHandle>(r->name));
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, const wchar_t* name, const wchar_t* displayName,
                         DWORD /*access*/, DWORD serviceType, DWORD startType, DWORD errorControl,
                         const wchar_t* binaryPath, const wchar_t* loadOrderGroup, DWORD* /*tagId*/,
                         const wchar_t* dependencies, const wchar_t* /*startName*/,
                         const wchar_t* /*password*/) {
    if (!serviceOf(manager, true))
        return nullptr;
    // Names that are empty or contain '/', '\\', tab or a line break are refused with
    // ERROR_INVALID_NAME.
    if (name == nullptr || *name == L'\0' || std::wcspbrk(name, L"/\\\t\n") != nullptr)
        return failHandle(ERROR_INVALID_NAME);
    TableLock table(TableAccess::Change);
    if (table.error() != ERROR_SUCCESS)
        return failHandle(table.error());
    // Duplicates are found case-insensitively, so "Foo" and "foo" cannot both exist.
    if (table.find(name) != nullptr)
        return failHandle(ERROR_SERVICE_EXISTS);
    ServiceRecord r;
    r.name = name;
    r.displayName = displayName != nullptr ? displayName : name;
    r.binaryPath = binaryPath != nullptr ? binaryPath : L"";
    r.loadOrderGroup = loadOrderGroup != nullptr ? loadOrderGroup : L"";
    r.dependencies = multiString(dependencies);
    r.startType = startType;
    r.errorControl = errorControl;
    r.status.dwServiceType = serviceType;
    table.records.push_back(r);
    // When the save fails no handle is made and the new record is never written.
    if (!table.save()) {
        platform::setLastErrorFromErrno(errno);
        return nullptr;
    }
    return platform::makeHandle(std::make_shared<ServiceHandle>(r.name));
}

BOOL DeleteService(SC_HANDLE service) {
    return withRecord(service, TableAccess::Change, [](TableLock& table, ServiceRecord& r) {
        // Only a stopped service can be deleted; handles still open to it then fail with
        // ERROR_SERVICE_MARKED_FOR_DELETE.
        if (r.status.dwCurrentState != SERVICE_STOPPED)
            return fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
        // Removes by address, so exactly the record found is erased.
        std::erase_if(table.records, [&](const ServiceRecord& each) { return &each == &r; });
        return saved(table);
    });
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
    // Refuses handles of any other object type with ERROR_INVALID_HANDLE.
    if (!platform::objectOf<ServiceHandle>(handle))
        return fail(ERROR_INVALID_HANDLE);
    return CloseHandle(handle);
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
    if (status == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    // A read: the status reflects reconcile, and a service whose process has gone reads as
    // stopped, without the table being rewritten.
    return withRecord(service, TableAccess::Read, [&](TableLock&, ServiceRecord& r) {
        *status = r.status;
        return TRUE;
    });
}

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
    // Control 0 is refused because request() treats 0 as a start.
    if (control == 0)
        return fail(ERROR_INVALID_SERVICE_CONTROL);
    return request(service, control, status);
}

BOOL StartServiceW(SC_HANDLE service, DWORD /*argumentCount*/, const wchar_t** /*arguments*/) {
    // Start arguments are ignored; the service runs its stored command line.
    return request(service, 0, nullptr);
}

BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          const wchar_t* binaryPath, const wchar_t* loadOrderGroup,
                          DWORD* /*tagId*/, const wchar_t* dependencies,
                          const wchar_t* /*startName*/, const wchar_t* /*password*/,
                          const wchar_t* displayName) {
    // A start type above SERVICE_DISABLED, other than SERVICE_NO_CHANGE, is refused; the other
    // fields are stored without checks.
    if (startType != SERVICE_NO_CHANGE && startType > SERVICE_DISABLED)
        return fail(ERROR_INVALID_PARAMETER);
    return withRecord(service, TableAccess::Change, [&](TableLock& table, ServiceRecord& r) {
        if (serviceType != SERVICE_NO_CHANGE)
            r.status.dwServiceType = serviceType;
        if (startType != SERVICE_NO_CHANGE)
            r.startType = startType;
        if (errorControl != SERVICE_NO_CHANGE)
            r.errorControl = errorControl;
        if (binaryPath != nullptr)
            r.binaryPath = binaryPath;
        if (loadOrderGroup != nullptr)
            r.loadOrderGroup = loadOrderGroup;
        if (dependencies != nullptr)
            r.dependencies = multiString(dependencies);
        if (displayName != nullptr)
            r.displayName = displayName;
        return saved(table);
    });
}

BOOL EnumDependentServicesW(SC_HANDLE service, DWORD state, ENUM_SERVICE_STATUSW* buffer,
                            DWORD bufferSize, DWORD* bytesNeeded, DWORD* count) {
    const auto object = serviceOf(service, false);
    if (!object)
        return FALSE;
    // state is a mask of SERVICE_ACTIVE and SERVICE_INACTIVE; zero or any value above
    // SERVICE_STATE_ALL is refused.
    if (bytesNeeded == nullptr || count == nullptr || state == 0 || state > SERVICE_STATE_ALL)
        return fail(ERROR_INVALID_PARAMETER);
    TableLock table(TableAccess::Read);
    if (table.error() != ERROR_SUCCESS)
        return fail(table.error());
    std::vector<const ServiceRecord*> found;
    for (const ServiceRecord& r : table.records) {
        const bool dependent =
            std::any_of(r.dependencies.begin(), r.dependencies.end(),
                        [&](const std::wstring& d) { return lowered(d) == lowered(object->name); });
        const bool active = r.status.dwCurrentState != SERVICE_STOPPED;
        if (dependent &&
            ((active && (state & SERVICE_ACTIVE)) || (!active && (state & SERVICE_INACTIVE))))
            found.push_back(&r);
    }
    // Size of the fixed entries followed by every name and display name with terminators.
    DWORD needed = static_cast<DWORD>(found.size() * sizeof(ENUM_SERVICE_STATUSW));
    for (const ServiceRecord* r : found)
        needed += stringBytes(r->name) + stringBytes(r->displayName);
    *count = 0;
    // On a shortfall count is 0 and bytesNeeded gives the full size; with no dependents needed is
    // 0, and the call succeeds even with a null buffer.
    if (needed > bufferSize || (needed > 0 && buffer == nullptr)) {
        *bytesNeeded = needed;
        return fail(ERROR_MORE_DATA);
    }
    *bytesNeeded = 0;
    // The strings are packed right after the entry array, and the entries point into the same
    // buffer.
    BYTE* next = reinterpret_cast<BYTE*>(buffer) + found.size() * sizeof(ENUM_SERVICE_STATUSW);
    for (const ServiceRecord* r : found) {
        ENUM_SERVICE_STATUSW& entry = buffer[(*count)++];
        entry.lpServiceName = placeString(next, r->name);
        entry.lpDisplayName = placeString(next, r->displayName);
        entry.ServiceStatus = r->status;
    }
    return TRUE;
}

BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* buffer, DWORD bufferSize,
                         DWORD* bytesNeeded) {
    if (bytesNeeded == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    return withRecord(service, TableAccess::Read, [&](TableLock&, ServiceRecord& r) {
        std::wstring dependencies;
        // Rebuilt as a NUL-separated list; stringBytes adds the final terminator, so {"A", "B"}
        // takes "A\0B\0" plus one more NUL, 5 characters.
        for (const std::wstring& d : r.dependencies)
            dependencies += d + L'\0';
        // The account is always reported as LocalSystem.
        const std::wstring startName = L"LocalSystem";
        const DWORD needed = static_cast<DWORD>(sizeof(QUERY_SERVICE_CONFIGW)) +
                             stringBytes(r.binaryPath) + stringBytes(r.loadOrderGroup) +
                             stringBytes(dependencies) + stringBytes(startName) +
                             stringBytes(r.displayName);
        // A null buffer always fails here, whatever bufferSize says.
        if (needed > bufferSize || buffer == nullptr) {
            *bytesNeeded = needed;
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        BYTE* next = reinterpret_cast<BYTE*>(buffer) + sizeof(QUERY_SERVICE_CONFIGW);
        buffer->dwServiceType = r.status.dwServiceType;
        buffer->dwStartType = r.startType;
        buffer->dwErrorControl = r.errorControl;
        buffer->lpBinaryPathName = placeString(next, r.binaryPath);
        buffer->lpLoadOrderGroup = placeString(next, r.loadOrderGroup);
        buffer->dwTagId = 0;
        buffer->lpDependencies = placeString(next, dependencies);
        buffer->lpServiceStartName = placeString(next, startName);
        buffer->lpDisplayName = placeString(next, r.displayName);
        return TRUE;
    });
}

namespace platform::services {

std::string tableFile() {
    // The same path TableLock reads and replaces.
    return runDirectory() + "/services";
}

BOOL setServiceStatus(const wchar_t* name, const SERVICE_STATUS& status) {
    // Writes the given status as it stands, without the state checks of applyControl or the
    // transition hook; the pid and start time are left as they were.
    TableLock table(TableAccess::Change);
    if (table.error() != ERROR_SUCCESS)
        return fail(table.error());
    ServiceRecord* r = name != nullptr ? table.find(name) : nullptr;
    if (r == nullptr)
        return fail(ERROR_SERVICE_DOES_NOT_EXIST);
    r->status = status;
    return saved(table);
}

// An empty hook turns the check off, since runHook then answers ERROR_SUCCESS.
void setTransitionHook(TransitionHook hook) {
    std::lock_guard guard(g_hookLock);
    g_hook = std::move(hook);
}

} // namespace platform::services
