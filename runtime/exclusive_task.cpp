/*
 * Holds a machine-wide named mutex for the object's lifetime. Initialize waits for it up to a
 * timeout, and the destructor releases the mutex only if it was acquired, then closes the handle.
 */
#include "runtime/exclusive_task.h"

#include "platform/errors.h"
#include "platform/sync_objects.h"
#include "runtime/vexception.h"

ExclusiveTask::~ExclusiveTask() {
    if (held_)
        ReleaseMutex(mutex_);
    if (mutex_ != nullptr)
        CloseHandle(mutex_);
}

void ExclusiveTask::Initialize(const std::wstring& name, DWORD timeoutMs) {
    mutex_ = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex_ == nullptr)
        throwOsError((L"create mutex " + name).c_str(), GetLastError(),
                     VPLACE(L"", "ExclusiveTask::Initialize"));
    const DWORD result = WaitForSingleObject(mutex_, timeoutMs);
    // An abandoned mutex still passes ownership to this caller, so it counts as held.
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
        held_ = true;
        return;
    }
    if (result == WAIT_TIMEOUT)
        return;
    const DWORD code = GetLastError();
    CloseHandle(mutex_);
    mutex_ = nullptr;
    throwOsError((L"WaitForSingleObject failed for mutex " + name).c_str(), code,
                 VPLACE(L"", "ExclusiveTask::Initialize"));
}
