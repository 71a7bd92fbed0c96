// Kernel-object handles. A HANDLE names an entry of the process's handle table; each entry
// shares ownership of one KernelObject, so duplicated handles keep an object alive until the
// last of them is closed. Components add their own object kinds (events, mutexes, processes)
// by deriving from KernelObject.
#pragma once

#include "platform/win_types.h"

#include <memory>

namespace platform {

class KernelObject {
public:
    virtual ~KernelObject() = default;
};

// Enters an object in the handle table and returns its new handle (never null and never
// INVALID_HANDLE_VALUE).
HANDLE makeHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null (last error ERROR_INVALID_HANDLE) when the handle is
// not open.
std::shared_ptr<KernelObject> objectOf(HANDLE handle);

template <typename T> std::shared_ptr<T> objectOf(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(objectOf(handle));
}

} // namespace platform

// Pseudo handles, valid only in the calling thread or process.
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();
DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();

BOOL CloseHandle(HANDLE handle);

constexpr DWORD DUPLICATE_CLOSE_SOURCE = 1;
constexpr DWORD DUPLICATE_SAME_ACCESS = 2;

// Duplicates a handle within this process; the current-thread pseudo handle becomes a real
// handle of the calling thread that any thread may use.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                     DWORD access, BOOL inherit, DWORD options);
