/*
 * Wraps waitable handles. Every wait and sleep goes through alertableWait. VSyncObject closes its
 * handle on destruction and turns wait results into taken or not taken. VMutex creates a mutex
 * under a descriptor that allows everyone full access. cancelableSleep runs the same loop around
 * SleepEx.
 */
#include "runtime/vsync_object.h"

#include "platform/errors.h"
#include "platform/thread_object.h"
#include "runtime/security_attributes.h"
#include "runtime/thread_cancelation.h"
#include "runtime/vexception.h"

namespace {

// The alertable wait of every wait operation: queued calls that do not end the thread restart
// the wait with the time that is left. A pass with no time left still waits once, with 0.
template <typename Wait> DWORD alertableWait(DWORD timeoutMs, Wait&& wait) {
    ThreadCancelation::CancelationPoint point(0);
    // The deadline uses the 64-bit tick count, so it does not wrap. For INFINITE the deadline is
    // never read.
    const ULONGLONG deadline = timeoutMs == INFINITE ? 0 : GetTickCount64() + timeoutMs;
    for (;;) {
        DWORD left = INFINITE;
        if (timeoutMs != INFINITE) {
            const ULONGLONG now = GetTickCount64();
            // Example: a 500 ms timeout woken by a queued call 200 ms in waits again with 300.
            // Once the deadline has passed, left is 0, giving one last zero-length wait. The mask
            // keeps left below INFINITE, so a finite timeout never turns into an endless wait.
            left = now >= deadline ? 0 : static_cast<DWORD>((deadline - now) & 0x7FFFFFFF);
        }
        const DWORD result = wait(left);
        // Only WAIT_IO_COMPLETION loops. Every other value, WAIT_FAILED included, goes back to the
        // caller.
        if (result != WAIT_IO_COMPLETION)
            return result;
    }
}

} // namespace

VSyncObject::~VSyncObject() noexcept(false) {
    if (handle != nullptr)
        CloseHandle(handle);
}

bool VSyncObject::lock(DWORD timeoutMs) {
    const DWORD result = waitForSingleObject(handle, timeoutMs);
    switch (result) {
    case WAIT_OBJECT_0:
    // An abandoned mutex is still owned by this thread now, even though its previous owner ended
    // without releasing it.
    case WAIT_ABANDONED:
        return true;
    case WAIT_TIMEOUT:
    case WAIT_IO_COMPLETION:
        return false;
    // Any result not listed raises "Lock object" with the last error.
    default:
        throwOsError(L"Lock object", GetLastError(), VPLACE(L"", "VSyncObject::lock"));
    }
}

DWORD VSyncObject::waitForSingleObject(HANDLE waited, DWORD timeoutMs) {
    const DWORD result = alertableWait(
        timeoutMs, [&](DWORD left) { return WaitForSingleObjectEx(waited, left, TRUE); });
    if (result == WAIT_FAILED)
        throwOsError(L"Wait for single object", GetLastError(),
                     VPLACE(L"", "VSyncObject::waitForSingleObject"));
    return result;
}

DWORD VSyncObject::waitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                          DWORD timeoutMs) {
    return alertableWait(timeoutMs, [&](DWORD left) {
        return WaitForMultipleObjectsEx(count, handles, waitAll, left, TRUE);
    });
}

// The SID and descriptor live only in the inner scope. The error code is read straight after
// CreateMutexW, before their destructors run and could change the last error.
VMutex::VMutex(BOOL initialOwner, const wchar_t* name) {
    DWORD code = ERROR_SUCCESS;
    {
        const VSID everyone = VSID::everyone();
        const SecurityBuilder builder = SecurityBuilder::allow(everyone.get(), GENERIC_ALL, true);
        SecurityDescriptor descriptor(builder, false);
        handle = CreateMutexW(descriptor.attributes(), initialOwner, name);
        // When the name already exists, CreateMutexW returns the existing mutex with a non-null
        // handle. The saved code is only used when the handle is null.
        code = GetLastError();
    }
    if (handle == nullptr) {
        const std::wstring text = name != nullptr
                                      ? L"Create mutex with name '" + std::wstring(name) + L"'"
                                      : L"Create mutex";
        throwOsError(text.c_str(), code, VPLACE(L"", "VMutex::VMutex"));
    }
}

void VMutex::unlock() {
    if (!ReleaseMutex(handle))
        throwOsError(L"ReleaseMutex", GetLastError(), VPLACE(L"", "VMutex::unlock"));
}

void cancelableSleep(DWORD milliseconds) {
    alertableWait(milliseconds, [](DWORD left) { return SleepEx(left, TRUE); });
}
