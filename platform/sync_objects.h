// Waitable kernel objects and the waits on them.
//
// A named mutex is a word in a shared mapping of its lock file under $TOVIX_RUN_DIR/mutex
// (default /run/tovix; see named_mutex_file.h), plus this process's record of the owner thread
// and its recursion count. The word names its holder thread; when that thread has ended (its
// process died, or it returned holding the mutex), the next owner takes the mutex over and
// gets WAIT_ABANDONED; so does the next owner after a holder closed the mutex's last handle.
// The security attributes decide who may open it: none (the creator's default security) admit
// the creator's user alone, a descriptor that lets every user wait on it admits everyone.
// Unnamed mutexes and events live in this process only (an event of the same name in one
// process is the same event).
//
// The waits are alertable on request (calls queued to the thread run inside them and end the
// wait with WAIT_IO_COMPLETION), poll objects that have no descriptor in short slices, and keep
// their deadlines on the monotonic clock.
#pragma once

#include "platform/handles.h"
#include "platform/named_object_path.h"
#include "platform/win_types.h"

constexpr DWORD WAIT_ABANDONED_0 = WAIT_ABANDONED;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

using ULONGLONG = std::uint64_t;

namespace platform {

// A kernel object a thread can wait for.
class WaitableObject : public KernelObject {
public:
    // Takes the object for the calling thread when it is signalled: WAIT_OBJECT_0, or
    // WAIT_ABANDONED for a mutex whose holder died; WAIT_TIMEOUT when it is not signalled.
    virtual DWORD tryAcquire() = 0;
    // Gives back what tryAcquire took (a wait for all objects that could not get them all).
    virtual void undoAcquire() {}
    // A descriptor that turns readable when the object may have become signalled, or -1 when
    // the wait has to poll.
    virtual int waitDescriptor() const { return -1; }
    // Sleeps at most ms, or less when the object may have become signalled; false when the
    // object has no way to sleep on its own (the wait then polls).
    virtual bool sleepWhileUnavailable(DWORD /*ms*/) { return false; }
};

} // namespace platform

// "Global\" and "Local\" in front of a name are the same namespace here. The last error is
// ERROR_ALREADY_EXISTS when the name was known (to this process or as a lock file), else 0.
// The lock file is opened at the first wait: ERROR_ACCESS_DENIED when what lies at the name
// is not admitted (see named_mutex_file.h); a wait fails with ERROR_INVALID_DATA when another
// program overwrote or cut short the file. Either is also told on the standard error, with the
// file (and its owner).
HANDLE CreateMutexW(const SECURITY_ATTRIBUTES* security, BOOL initialOwner, const wchar_t* name);
// FALSE with ERROR_NOT_OWNER when the calling thread does not own the mutex.
BOOL ReleaseMutex(HANDLE mutex);

HANDLE CreateEventW(const SECURITY_ATTRIBUTES* security, BOOL manualReset, BOOL initialState,
                    const wchar_t* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD timeoutMs, BOOL alertable);
DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs);
// WAIT_OBJECT_0 + index (or WAIT_ABANDONED_0 + index) of the first object taken; with waitAll
// all of them are taken at once or none. WAIT_FAILED with ERROR_INVALID_HANDLE for a handle
// that is not a waitable object.
DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs,
                               BOOL alertable);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs);

// Milliseconds on the monotonic clock.
ULONGLONG GetTickCount64();
DWORD GetTickCount();
