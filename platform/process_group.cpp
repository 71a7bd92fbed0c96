/*
 * Kills a process and the process group it leads with SIGKILL, and reports success when either
 * signal is delivered.
 */
#include "platform/process_group.h"

#include "platform/errors.h"
#include "platform/process_object.h"

#include <cerrno>
#include <csignal>

namespace platform {

BOOL terminateProcessGroup(HANDLE process) {
    const auto pid = static_cast<pid_t>(GetProcessId(process));
    if (pid <= 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A negative pid signals the whole group; this fails when no group has that id.
    const bool group = ::kill(-pid, SIGKILL) == 0;
    const bool itself = ::kill(pid, SIGKILL) == 0;
    if (group || itself)
        return TRUE;
    setLastErrorFromErrno(errno);
    return FALSE;
}

} // namespace platform
