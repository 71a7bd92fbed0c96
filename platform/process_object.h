// Processes as waitable kernel objects: a pidfd turns readable when the process ends. A handle
// to a child of this process reaps it on the first wait or exit-code query that finds it ended.
#pragma once

#include "platform/sync_objects.h"

#include <sys/types.h>

constexpr DWORD STILL_ACTIVE = 259;

namespace platform {

// A handle to the running process pid (a child of this process or any other); null with the
// last error set when there is no such process.
HANDLE processHandle(pid_t pid);

// Reaps the children that ended after their last handle was closed.
void reapEndedOrphans();

} // namespace platform

// STILL_ACTIVE while the process runs; its exit code (128 + the signal number when a signal
// ended it) afterwards. The exit code of a process that is not a child of this one is 0.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
DWORD GetProcessId(HANDLE process);
