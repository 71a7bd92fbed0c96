// The service control manager of this system: a table of services kept in the file
// $TOVIX_RUN_DIR/services (default /run/tovix/services), shared by every process and changed
// under an flock. A service has a start type, dependencies, and a command line; starting it
// starts that command as a process of its own session, stopping it sends SIGTERM, pausing and
// continuing send SIGSTOP and SIGCONT. A service whose process has gone is STOPPED (exit code
// ERROR_PROCESS_ABORTED unless it was asked to stop). A service without a command line has no
// process: its state changes at once on each request.
//
// The differences from the system this replaces: access rights are not checked; a start of a
// service whose dependencies do not run fails with ERROR_SERVICE_DEPENDENCY_FAIL instead of
// starting them; EnumDependentServicesW lists the direct dependents only; a stop of a service
// with active dependents fails with ERROR_DEPENDENT_SERVICES_RUNNING.
#pragma once

#include "platform/win_types.h"

#include <functional>
#include <string>

using SC_HANDLE = HANDLE;

constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;

constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
constexpr DWORD SERVICE_INTERROGATE = 0x0080;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFF;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;

constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;

constexpr DWORD SERVICE_ACTIVE = 1;
constexpr DWORD SERVICE_INACTIVE = 2;
constexpr DWORD SERVICE_STATE_ALL = 3;

constexpr DWORD ERROR_SERVICE_SPECIFIC_ERROR = 1066;
constexpr DWORD ERROR_PROCESS_ABORTED = 1067;
constexpr DWORD ERROR_SERVICE_NEVER_STARTED = 1077;

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};

struct ENUM_SERVICE_STATUSW {
    wchar_t* lpServiceName;
    wchar_t* lpDisplayName;
    SERVICE_STATUS ServiceStatus;
};

struct QUERY_SERVICE_CONFIGW {
    DWORD dwServiceType;
    DWORD dwStartType;
    DWORD dwErrorControl;
    wchar_t* lpBinaryPathName;
    wchar_t* lpLoadOrderGroup;
    DWORD dwTagId;
    wchar_t* lpDependencies; // names, each ended by a NUL, the list by an empty one
    wchar_t* lpServiceStartName;
    wchar_t* lpDisplayName;
};

// Only the local machine and the active database: another machine or database gives
// ERROR_INVALID_PARAMETER.
SC_HANDLE OpenSCManagerW(const wchar_t* machine, const wchar_t* database, DWORD access);
// Null with ERROR_SERVICE_DOES_NOT_EXIST for a name the table does not hold (names ignore case).
SC_HANDLE OpenServiceW(SC_HANDLE manager, const wchar_t* name, DWORD access);
// binaryPath is the command line of the service's process (may be null: no process).
SC_HANDLE CreateServiceW(SC_HANDLE manager, const wchar_t* name, const wchar_t* displayName,
                         DWORD access, DWORD serviceType, DWORD startType, DWORD errorControl,
                         const wchar_t* binaryPath, const wchar_t* loadOrderGroup, DWORD* tagId,
                         const wchar_t* dependencies, const wchar_t* startName,
                         const wchar_t* password);
// Removes a stopped service (ERROR_SERVICE_CANNOT_ACCEPT_CTRL while it is not stopped).
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);
BOOL StartServiceW(SC_HANDLE service, DWORD argumentCount, const wchar_t** arguments);
BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          const wchar_t* binaryPath, const wchar_t* loadOrderGroup, DWORD* tagId,
                          const wchar_t* dependencies, const wchar_t* startName,
                          const wchar_t* password, const wchar_t* displayName);
// The direct dependents in the state asked for; ERROR_MORE_DATA with bytesNeeded when the
// buffer is too small.
BOOL EnumDependentServicesW(SC_HANDLE service, DWORD state, ENUM_SERVICE_STATUSW* buffer,
                            DWORD bufferSize, DWORD* bytesNeeded, DWORD* count);
// ERROR_INSUFFICIENT_BUFFER with bytesNeeded when the buffer is too small.
BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* buffer, DWORD bufferSize,
                         DWORD* bytesNeeded);

namespace platform::services {

// The table file.
std::string tableFile();

// What a service does in place of its own reports, for tests that play a service: replaces
// the stored status (a service with a process keeps it).
BOOL setServiceStatus(const wchar_t* name, const SERVICE_STATUS& status);

// Called in this process with each status a start (request 0) or a control (its code) leads
// to, before it is stored; it may change it (a start that stays pending, a refused control:
// return a Win32 code other than 0 and the request fails with it). It runs while the table is
// locked, so it must not call the service functions itself. Null: none.
using TransitionHook =
    std::function<DWORD(const std::wstring& name, DWORD request, SERVICE_STATUS& status)>;
void setTransitionHook(TransitionHook hook);

} // namespace platform::services
