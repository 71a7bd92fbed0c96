/*
 * Drives services through the service control manager: it queries status, changes the start type,
 * sends stop, pause and continue controls, starts a service, and starts or stops a whole tree of
 * related services. Each public call opens its own manager connection and service handle, and
 * owning wrappers close both on every exit. Controls and starts act first and then poll the status
 * through a replaceable clock until the service leaves the pending state or stops making progress;
 * setClock lets tests supply their own clock. Failed system calls raise exceptions that carry the
 * call's place, while outcomes the waits recognise, such as timeouts or failed starts, are
 * returned as Win32 codes after the last status has been written to the log.
 */
#include "sysint/service_control.h"

#include "platform/errors.h"
#include "runtime/catch_sites.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "runtime/se_translator.h"
#include "runtime/text.h"
#include "runtime/thread_cancelation.h"
#include "runtime/vsync_object.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <cxxabi.h>

namespace {

class SystemClock : public service::Clock {
public:
    DWORD ticks() override { return GetTickCount(); }
    void sleep(DWORD milliseconds) override { cancelableSleep(milliseconds); }
};

SystemClock g_systemClock;
// Atomic so that setClock can swap the clock while other threads wait; it never holds null,
// because setClock maps null to the system clock.
std::atomic<service::Clock*> g_clock{&g_systemClock};

service::Clock& clock() {
    return *g_clock.load();
}

// One connection to the service control manager.
class servicemanager {
public:
    // Null machine and database mean the local ones. The constructor throws on failure, so an
    // existing object always holds an open handle for the destructor to close.
    servicemanager(DWORD access, const wchar_t* machine, const wchar_t* database)
        : handle(OpenSCManagerW(machine, database, access)) {
        if (handle == nullptr)
            throwOsError(L"OpenSCManager", GetLastError(),
                         VPLACE(L"", "servicemanager::servicemanager"));
    }
    ~servicemanager() { CloseServiceHandle(handle); }
    servicemanager(const servicemanager&) = delete;
    servicemanager& operator=(const servicemanager&) = delete;

    SC_HANDLE handle;
};

// A service handle, closed when not null.
class ServiceHandle {
public:
    ServiceHandle() = default;
    ~ServiceHandle() {
        if (handle != nullptr)
            CloseServiceHandle(handle);
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;

    SC_HANDLE handle = nullptr;
};

[[noreturn]] void raiseFor(const std::wstring& text, DWORD code, const char* function) {
    throwOsError(text.c_str(), code, VPLACE(L"", function));
}

void openService(ServiceHandle& service, const servicemanager& manager, const std::wstring& name,
                 DWORD access, const char* function) {
    service.handle = OpenServiceW(manager.handle, name.c_str(), access);
    if (service.handle == nullptr)
        raiseFor(L"OpenService '" + name + L"'", GetLastError(), function);
}

void queryStatus(const ServiceHandle& service, SERVICE_STATUS& status, const std::wstring& name,
                 const char* function) {
    if (!QueryServiceStatus(service.handle, &status))
        raiseFor(L"QueryServiceStatus '" + name + L"'", GetLastError(), function);
}

// Runs body; an error that leaves it is preceded by a dump of the status read last.
template <typename Body> auto dumpingStatusOnError(const SERVICE_STATUS& status, Body body) {
    // abi::__forced_unwind is the unwinding of a cancelled thread; it passes on without a dump and
    // has to be rethrown. Any other error logs the status as body last left it, because status is
    // shared by reference, and then propagates unchanged.
    try {
        return body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        dumpServiceStatus(status);
        throw;
    }
}

// Waits while the service stays in the pending state: ERROR_SUCCESS once it left it,
// ERROR_TIMEOUT when its check point stopped advancing for longer than its wait hint and five
// minutes (ten at most), or the code of a failed query when those are not raised.
DWORD pendingWait(const ServiceHandle& service, SERVICE_STATUS& status, DWORD pendingState,
                  const std::wstring& name, bool raiseQueryFailure, const char* function) {
    // The timer restarts each time the check point advances, so a service that keeps reporting
    // progress may stay pending without limit; only a stall is timed.
    DWORD start = clock().ticks();
    DWORD lastCheckPoint = status.dwCheckPoint;
    while (status.dwCurrentState == pendingState) {
        // Polls every tenth of the wait hint, kept between 1 and 10 seconds: a hint of 30000 ms
        // polls every 3 s, and a hint of 0 polls every second.
        clock().sleep(std::clamp<DWORD>(status.dwWaitHint / 10, 1000, 10000));
        if (!QueryServiceStatus(service.handle, &status)) {
            const DWORD code = GetLastError();
            if (raiseQueryFailure)
                raiseFor(L"QueryServiceStatus '" + name + L"'", code, function);
            return code;
        }
        if (status.dwCheckPoint > lastCheckPoint) {
            start = clock().ticks();
            lastCheckPoint = status.dwCheckPoint;
            continue;
        }
        // Unsigned subtraction stays correct when the tick count wraps.
        const DWORD waited = clock().ticks() - start;
        // Example: a hint of 30000 ms gives up after 330000 ms without progress; a hint of 400000
        // ms is capped at 600000 ms.
        if (waited > status.dwWaitHint + 300000 || waited > 600000)
            return ERROR_TIMEOUT;
    }
    return ERROR_SUCCESS;
}

struct ControlRule {
    DWORD pendingState;
    DWORD targetState;
    DWORD access;
};

const ControlRule* ruleOf(DWORD control) {
    static const ControlRule rules[] = {
        {SERVICE_STOP_PENDING, SERVICE_STOPPED, SERVICE_STOP},
        {SERVICE_PAUSE_PENDING, SERVICE_PAUSED, SERVICE_PAUSE_CONTINUE},
        {SERVICE_CONTINUE_PENDING, SERVICE_RUNNING, SERVICE_PAUSE_CONTINUE},
    };
    // SERVICE_CONTROL_STOP, PAUSE and CONTINUE are 1, 2 and 3, so the offset indexes the table:
    // pause (2) gives rules[1]. Any other control has no rule and is only sent, never waited for.
    return control >= SERVICE_CONTROL_STOP && control <= SERVICE_CONTROL_CONTINUE
               ? &rules[control - SERVICE_CONTROL_STOP]
               : nullptr;
}

bool activeState(DWORD state) {
    // Paused is not active, so isActive is false for a paused service and startStopService does
    // not skip starting it.
    return state == SERVICE_START_PENDING || state == SERVICE_RUNNING ||
           state == SERVICE_CONTINUE_PENDING;
}

bool stopRefusedAsStopped(DWORD code) {
    // Codes that a stop can fail with when the service has already ended or cannot take the
    // control; the caller then decides by the state it reads.
    return code == ERROR_BROKEN_PIPE || code == ERROR_INVALID_SERVICE_CONTROL ||
           code == ERROR_SERVICE_NOT_ACTIVE;
}

// The code of a start that ended in another state than running.
DWORD failedStartCode(const SERVICE_STATUS& status) {
    const DWORD code = status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR
                           ? status.dwServiceSpecificExitCode
                           : status.dwWin32ExitCode;
    // Example: a service that ended up stopped with exit code 0 yields SERVICE_STOPPED (1), so a
    // start that did not run never reports success.
    if (code != 0)
        return code;
    // A failure without a code still fails: the state itself is the result.
    return status.dwCurrentState != 0 ? status.dwCurrentState : ERROR_SERVICE_SPECIFIC_ERROR;
}

DWORD controlAndWait(DWORD control, const std::wstring& name, const servicemanager& manager,
                     SERVICE_STATUS& status) {
    constexpr const char* function = "service::controlService";
    const ControlRule* rule = ruleOf(control);
    ServiceHandle service;
    // Access is the control's own right plus status queries; a control without a rule asks for
    // SERVICE_INTERROGATE.
    service.handle = OpenServiceW(manager.handle, name.c_str(),
                                  STANDARD_RIGHTS_REQUIRED | SERVICE_QUERY_STATUS |
                                      (rule != nullptr ? rule->access : SERVICE_INTERROGATE));
    if (service.handle == nullptr) {
        const DWORD code = GetLastError();
        // Stopping a service that does not exist counts as done.
        if (code == ERROR_SERVICE_DOES_NOT_EXIST && control == SERVICE_CONTROL_STOP)
            return ERROR_SUCCESS;
        raiseFor(L"OpenService '" + name + L"'", code, function);
    }
    queryStatus(service, status, name, function);
    // The state before the control; the wait below watches for the service to leave it.
    DWORD before = status.dwCurrentState;
    SERVICE_STATUS reported{};
    if (!ControlService(service.handle, control, &reported)) {
        const DWORD code = GetLastError();
        if (control != SERVICE_CONTROL_STOP || !stopRefusedAsStopped(code))
            raiseFor(format(L"ControlService '%s' with code %d", name.c_str(),
                            static_cast<int>(control)),
                     code, function);
        // A refused stop counts only when the service is stopped or stopping.
        queryStatus(service, status, name, function);
        if (status.dwCurrentState == SERVICE_STOPPED)
            return ERROR_SUCCESS;
        if (status.dwCurrentState != SERVICE_STOP_PENDING) {
            logMessage(LogLevel::Warning, L"controlService fail");
            dumpServiceStatus(status);
            return code;
        }
        // From here a refused stop of a service that is stopping is waited for like an accepted
        // one.
        before = SERVICE_STOP_PENDING;
    } else if (rule == nullptr) {
        return ERROR_SUCCESS;
    } else {
        // Waits up to 60 seconds, one query a second, for the state to change from its value
        // before the control, so the pending wait does not end at once on a state that has not
        // moved yet. A service still in its old state then fails the target check with
        // ERROR_TIMEOUT.
        for (int attempt = 0; attempt < 60; ++attempt) {
            queryStatus(service, status, name, function);
            if (status.dwCurrentState != before)
                break;
            clock().sleep(1000);
        }
    }
    SetLastError(ERROR_TIMEOUT);
    // Query failures are returned here instead of raised, and a successful wait alone is not
    // enough: the state must be the rule's target.
    const DWORD waited = pendingWait(service, status, rule->pendingState, name, false, function);
    if (status.dwCurrentState == rule->targetState)
        return ERROR_SUCCESS;
    // A wait that ended without error in another state, such as paused when stopped was wanted,
    // still reports ERROR_TIMEOUT.
    const DWORD result = waited != ERROR_SUCCESS ? waited : ERROR_TIMEOUT;
    logMessage(LogLevel::Warning, L"controlService fail");
    dumpServiceStatus(status);
    return result;
}

DWORD startAndWait(const std::wstring& name, const wchar_t* machine, const wchar_t* database,
                   SERVICE_STATUS& status) {
    constexpr const char* function = "service::startService";
    // The manager needs only SC_MANAGER_CONNECT; the rights that matter are asked for when the
    // service is opened.
    servicemanager manager(SC_MANAGER_CONNECT, machine, database);
    return dumpingStatusOnError(status, [&]() -> DWORD {
        ServiceHandle service;
        openService(service, manager, name, SERVICE_ALL_ACCESS, function);
        queryStatus(service, status, name, function);
        switch (status.dwCurrentState) {
        case SERVICE_STOP_PENDING:
            // A service that is still stopping is first taken all the way to stopped through its
            // own connection and wait, and then started.
            if (const DWORD code =
                    service::controlService(SERVICE_CONTROL_STOP, name, machine, database))
                return code;
            [[fallthrough]];
        case SERVICE_STOPPED:
            if (!StartServiceW(service.handle, 0, nullptr)) {
                const DWORD code = GetLastError();
                // A service that became running in the meantime is accepted; its state is read
                // again just below.
                if (code != ERROR_SERVICE_ALREADY_RUNNING)
                    raiseFor(L"StartService '" + name + L"'", code, function);
            }
            queryStatus(service, status, name, function);
            break;
        // A pausing service first finishes pausing and is then continued; a paused or continuing
        // one is continued directly, and the continue's own wait gives the result.
        case SERVICE_PAUSE_PENDING:
            if (const DWORD code =
                    service::controlService(SERVICE_CONTROL_PAUSE, name, machine, database))
                return code;
            [[fallthrough]];
        case SERVICE_CONTINUE_PENDING:
        case SERVICE_PAUSED:
            return service::controlService(SERVICE_CONTROL_CONTINUE, name, machine, database);
        // Running, start-pending and any other state go straight to the wait below, which returns
        // at once unless the state is start-pending.
        default:
            break;
        }
        const DWORD waited =
            pendingWait(service, status, SERVICE_START_PENDING, name, true, function);
        if (status.dwCurrentState == SERVICE_RUNNING)
            return ERROR_SUCCESS;
        // A stalled start reports ERROR_TIMEOUT; any other ending takes the service's own exit
        // code.
        const DWORD result = waited == ERROR_TIMEOUT ? ERROR_TIMEOUT : failedStartCode(status);
        logMessage(LogLevel::Warning, L"StartService '%s' failed", name.c_str());
        dumpServiceStatus(status);
        return result;
    });
}

// The buffer of a variable-size answer, grown to what the call reports until it fits.
template <typename Call>
std::vector<BYTE> sizedAnswer(DWORD initialSize, DWORD growCode, const std::wstring& text,
                              const char* function, Call call) {
    std::vector<BYTE> buffer(initialSize);
    for (;;) {
        DWORD needed = 0;
        if (call(buffer, needed))
            return buffer;
        const DWORD code = GetLastError();
        if (code != growCode)
            raiseFor(text, code, function);
        // Grows to the size the call asks for, or by at least one byte when it reports no larger
        // need, so the loop always makes progress. Example: 260 bytes with 612 needed becomes 612.
        buffer.resize(std::max<size_t>(needed, buffer.size() + 1));
    }
}

} // namespace

void dumpServiceStatus(const SERVICE_STATUS& status) {
    logMessage(LogLevel::Info, L"  Service Type: 0x%x", status.dwServiceType);
    logMessage(LogLevel::Info, L"  Controls Accepted: 0x%x", status.dwControlsAccepted);
    logMessage(LogLevel::Info, L"  Current State: %d", status.dwCurrentState);
    logMessage(LogLevel::Info, L"  Exit Code: %d", status.dwWin32ExitCode);
    logMessage(LogLevel::Info, L"  Service Specific Exit Code: %d",
               status.dwServiceSpecificExitCode);
    logMessage(LogLevel::Info, L"  Check Point: %d", status.dwCheckPoint);
    logMessage(LogLevel::Info, L"  Wait Hint: %d", status.dwWaitHint);
}

namespace service {

Clock* setClock(Clock* newClock) {
    // A null argument restores the system clock.
    Clock* previous = g_clock.exchange(newClock != nullptr ? newClock : &g_systemClock);
    // The system clock is reported as null, so passing the returned value back restores whichever
    // clock was set before.
    return previous == &g_systemClock ? nullptr : previous;
}

int queryStatusService(SERVICE_STATUS& status, const std::wstring& name, const wchar_t* machine,
                       const wchar_t* database) {
    constexpr const char* function = "service::queryStatusService";
    servicemanager manager(SC_MANAGER_CONNECT, machine, database);
    // Returns 0 whenever it returns at all; a failure raises after logging whatever status has
    // been read so far.
    return dumpingStatusOnError(status, [&] {
        ServiceHandle service;
        openService(service, manager, name, SERVICE_QUERY_STATUS, function);
        queryStatus(service, status, name, function);
        return 0;
    });
}

bool isActive(const std::wstring& name, const wchar_t* machine, const wchar_t* database) {
    SERVICE_STATUS status{};
    // A failed query raises instead of reporting the service as inactive.
    queryStatusService(status, name, machine, database);
    return activeState(status.dwCurrentState);
}

void SetStartupMode(const std::wstring& name, DWORD startType, const wchar_t* machine,
                    const wchar_t* database) {
    constexpr const char* function = "service::SetStartupMode";
    servicemanager manager(SC_MANAGER_CONNECT, machine, database);
    ServiceHandle service;
    openService(service, manager, name, SERVICE_CHANGE_CONFIG, function);
    // SERVICE_NO_CHANGE and the null pointers leave every setting except the start type as it is.
    if (!ChangeServiceConfigW(service.handle, SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
        raiseFor(L"ChangeServiceConfig(" + name + L").dwStartType = " +
                     toWString(static_cast<std::uint32_t>(startType)),
                 GetLastError(), function);
}

DWORD controlService(DWORD control, const std::wstring& name, const wchar_t* machine,
                     const wchar_t* database) {
    servicemanager manager(SC_MANAGER_CONNECT, machine, database);
    SERVICE_STATUS status{};
    return dumpingStatusOnError(status,
                                [&] { return controlAndWait(control, name, manager, status); });
}

DWORD startService(const std::wstring& name, const wchar_t* machine, const wchar_t* database) {
    SeTranslatorGuard translator;
    // Each error leaving the start gains this call's place: a vexception has it added, any other
    // error is turned into a vexception carrying it, and a forced unwind passes untouched.
    try {
        ThreadCancelation::CancelationPoint point(1);
        SERVICE_STATUS status{};
        return startAndWait(name, machine, database, status);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (vexception& e) {
        e.addPlace(VPLACE(format(L"startService(%s)", name.c_str()), "service::startService"));
        throw;
    } catch (...) {
        throw caughtAsVException(
            VPLACE(format(L"startService(%s)", name.c_str()), "service::startService"));
    }
}

void dependentServices(std::vector<std::wstring>& list, const std::wstring& name, DWORD state,
                       const wchar_t* machine, const wchar_t* database) {
    constexpr const char* function = "service::dependentServices";
    servicemanager manager(SC_MANAGER_CONNECT, machine, database);
    ServiceHandle service;
    openService(service, manager, name, SERVICE_ENUMERATE_DEPENDENTS, function);
    DWORD count = 0;
    // Starts with room for one entry; ERROR_MORE_DATA makes sizedAnswer grow the buffer to the
    // size the call reports.
    const std::vector<BYTE> buffer = sizedAnswer(
        sizeof(ENUM_SERVICE_STATUSW), ERROR_MORE_DATA,
        L"enum dependent services of service '" + name + L"'", function,
        [&](std::vector<BYTE>& bytes, DWORD& needed) {
            // On success count is the number of entries at the start of the buffer, and their name
            // strings lie further on in the same buffer, so the names are copied into list while
            // the buffer still exists.
            return EnumDependentServicesW(service.handle, state,
                                          reinterpret_cast<ENUM_SERVICE_STATUSW*>(bytes.data()),
                                          static_cast<DWORD>(bytes.size()), &needed, &count);
        });
    const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUSW*>(buffer.data());
    for (DWORD i = 0; i < count; ++i)
        if (entries[i].lpServiceName != nullptr)
            list.emplace_back(entries[i].lpServiceName);
}

void serviceDependencies(std::vector<std::wstring>& list, const std::wstring& name,
                         const wchar_t* machine, const wchar_t* database) {
    constexpr const char* function = "service::serviceDependencies";
    servicemanager manager(SC_MANAGER_CONNECT, machine, database);
    ServiceHandle service;
    openService(service, manager, name, SERVICE_QUERY_CONFIG, function);
    const std::vector<BYTE> buffer =
        sizedAnswer(260, ERROR_INSUFFICIENT_BUFFER, L"query service config '" + name + L"'",
                    function, [&](std::vector<BYTE>& bytes, DWORD& needed) {
                        return QueryServiceConfigW(
                            service.handle, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(bytes.data()),
                            static_cast<DWORD>(bytes.size()), &needed);
                    });
    const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
    // lpDependencies holds strings that each end with a null character, and an empty string ends
    // the sequence.
    for (const wchar_t* entry = config->lpDependencies; entry != nullptr && *entry != L'\0';
         entry += std::wcslen(entry) + 1)
        list.emplace_back(entry);
}

void startStopService(const std::wstring& name, bool start, const wchar_t* machine,
                      const wchar_t* database, StartStopCallback callback, int data,
                      std::vector<std::wstring>* stopped) {
    constexpr const char* function = "service::startStopService";
    SERVICE_STATUS status{};
    // A service that cannot be opened or queried raises here, before any callback.
    queryStatusService(status, name, machine, database);
    // A paused service is not stopped: only STOPPED counts as done for a stop.
    const bool done =
        start ? activeState(status.dwCurrentState) : status.dwCurrentState == SERVICE_STOPPED;
    if (done)
        return;
    // The callback gets 0 before the related services are handled and 1 (start) or 2 (stop) just
    // before this service itself.
    if (callback != nullptr)
        callback(0, name, data);
    std::vector<std::wstring> related;
    // Starting needs the services this one depends on to run first; stopping needs its active
    // dependents to stop first. The recursion covers the whole tree, and each step skips services
    // already in the wanted state.
    if (start)
        serviceDependencies(related, name, machine, database);
    else
        dependentServices(related, name, SERVICE_ACTIVE, machine, database);
    for (const std::wstring& other : related) {
        if (other.starts_with(L"+"))
            continue; // a load-order group, not a service
        // stopped collects every dependent met on the way, including nested ones, but never the
        // name passed by the caller.
        if (!start && stopped != nullptr)
            stopped->push_back(other);
        startStopService(other, start, machine, database, nullptr, 0, stopped);
    }
    if (callback != nullptr)
        callback(start ? 1 : 2, name, data);
    const DWORD result = start ? startService(name, machine, database)
                               : controlService(SERVICE_CONTROL_STOP, name, machine, database);
    // Any nonzero code from the start or stop, a timeout included, is raised here, so this
    // function either succeeds or throws.
    if (result != 0)
        raiseFor((start ? L"Start service " : L"Stop service ") + name, result, function);
}

void startStopService(const std::wstring& name, bool start) {
    // The local machine and the active database, with no callback and no list of stopped services.
    startStopService(name, start, nullptr, nullptr, nullptr, 0, nullptr);
}

} // namespace service
