// Querying and driving services through the service control manager: status, start, stop,
// pause and continue with a wait for the new state, start type, dependencies and dependents,
// and the start or stop of a service together with those. Each function opens its own
// connection to the manager and its own service handle and closes both on every path; machine
// and database are passed to the manager unchanged (none: the local machine's active one).
#pragma once

#include "platform/services.h"

#include <string>
#include <vector>

namespace service {

// The time source of the waits: milliseconds that may wrap, and a sleep a cancellation of the
// thread interrupts. Tests replace it so that waits of minutes take no time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual DWORD ticks() = 0;
    virtual void sleep(DWORD milliseconds) = 0;
};
// Installs a clock (null: GetTickCount and cancelableSleep) and returns the one before.
Clock* setClock(Clock* clock);

// Reads the status; raises on failure.
int queryStatusService(SERVICE_STATUS& status, const std::wstring& name,
                       const wchar_t* machine = nullptr, const wchar_t* database = nullptr);
// START_PENDING, RUNNING or CONTINUE_PENDING.
bool isActive(const std::wstring& name, const wchar_t* machine = nullptr,
              const wchar_t* database = nullptr);
void SetStartupMode(const std::wstring& name, DWORD startType, const wchar_t* machine = nullptr,
                    const wchar_t* database = nullptr);
// Sends the control (stop, pause or continue) and waits for the state it leads to: 0 when the
// service got there, else the Win32 code (ERROR_TIMEOUT when it did not). A stop of a service
// that does not exist is 0.
DWORD controlService(DWORD control, const std::wstring& name, const wchar_t* machine = nullptr,
                     const wchar_t* database = nullptr);
// Starts (or continues) the service and waits until it runs: 0, else a non-zero code.
DWORD startService(const std::wstring& name, const wchar_t* machine = nullptr,
                   const wchar_t* database = nullptr);
// Appends the names of the services that depend on this one, in the state asked for.
void dependentServices(std::vector<std::wstring>& list, const std::wstring& name, DWORD state,
                       const wchar_t* machine = nullptr, const wchar_t* database = nullptr);
// Appends the service's dependencies as configured (a load-order group keeps its "+").
void serviceDependencies(std::vector<std::wstring>& list, const std::wstring& name,
                         const wchar_t* machine = nullptr, const wchar_t* database = nullptr);

// Phases: 0 before the dependents or dependencies are handled, 1 just before the start, 2 just
// before the stop.
using StartStopCallback = void (*)(int phase, const std::wstring& name, int data);

// Starting: its dependencies first (load-order groups are skipped), then the service; nothing
// when it is active already. Stopping: its active dependents first, each recorded in stopped
// (when given) before its own dependents, then the service; nothing when it is stopped
// already (a paused service is stopped). Raises when a start or stop fails.
void startStopService(const std::wstring& name, bool start, const wchar_t* machine,
                      const wchar_t* database, StartStopCallback callback, int data,
                      std::vector<std::wstring>* stopped);
void startStopService(const std::wstring& name, bool start);

} // namespace service

// Logs the status at level Info, one field a line.
void dumpServiceStatus(const SERVICE_STATUS& status);
