// Owners of a waitable handle. Every wait is alertable and runs inside an asynchronous
// cancellation point, so a cancellation queued to the waiting thread ends it inside the wait;
// other queued calls only restart the wait with the time left, measured on the monotonic
// clock.
#pragma once

#include "platform/sync_objects.h"

class VSyncObject {
public:
    VSyncObject() = default;
    // Closes the handle.
    virtual ~VSyncObject() noexcept(false);
    VSyncObject(const VSyncObject&) = delete;
    VSyncObject& operator=(const VSyncObject&) = delete;

    virtual void unlock() = 0;
    // true when the object was taken (an abandoned mutex counts as taken), false when the time
    // ran out; INFINITE waits without limit.
    bool lock(DWORD timeoutMs);

    // The wait result; WAIT_FAILED raises "Wait for single object".
    static DWORD waitForSingleObject(HANDLE handle, DWORD timeoutMs);
    // The wait result, WAIT_FAILED included; raises nothing of its own.
    static DWORD waitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                        DWORD timeoutMs);

    HANDLE handle = nullptr;
};

class VMutex : public VSyncObject {
public:
    // Creates (or opens, when the name exists) a mutex every user may take; a null name makes
    // an unnamed one.
    VMutex(BOOL initialOwner, const wchar_t* name);
    // Releases the mutex once.
    void unlock() override;
};

// Sleeps for the given time; a cancellation queued to the thread ends it during the sleep,
// other queued calls do not make the sleep longer.
void cancelableSleep(DWORD milliseconds);
