#include "runtime/thread_cancelation.h"

#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/thread_object.h"
#include "runtime/log_manager.h"
#include "runtime/run_time_errors.h"
#include "runtime/thread_cancelation_registry.h"

#include <exception>
#include <mutex>
#include <pthread.h>

namespace ThreadCancelation {
namespace {

// Set once the thread's cancellation has begun: points closed while its stack unwinds must
// not start another one.
thread_local bool t_threadCanceling = false;

bool isOpenOnThisThread(const CancelationPoint* point) {
    for (const CancelationPoint* p = CancelationPoint::current(); p != nullptr; p = p->previous())
        if (p == point)
            return true;
    return false;
}

// The queued call: runs on the owning thread inside its alertable wait. A point that has been
// closed since the call was queued is no longer in the thread's chain and is left alone.
void runQueuedCancel(ULONG_PTR data) {
    auto* point = reinterpret_cast<CancelationPoint*>(data);
    if (isOpenOnThisThread(point))
        point->internalCancel();
}

} // namespace

AsyncCancelationPoint::AsyncCancelationPoint() {
    HANDLE thread = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0,
                         FALSE, DUPLICATE_SAME_ACCESS))
        RunTime::throwError(L"Unable to duplicate handle", GetLastError());
    thread_.reset(thread);
}

void AsyncCancelationPoint::cancel(CancelationPoint* point) {
    if (QueueUserAPC(runQueuedCancel, thread_.get(), reinterpret_cast<ULONG_PTR>(point)) == 0)
        throwOsError(L"Unable to queue asynchronous cancel", GetLastError(),
                     VPLACE(L"", "ThreadCancelation::AsyncCancelationPoint::cancel"));
}

CancelationPoint::CancelationPoint(int mode) : previous_(nullptr), mode_(mode) {
    Registry& reg = registry();
    CancelationPoint* previous = reg.current();
    const bool imposed = previous != nullptr && previous->mode_ == 2;
    if (mode == 0 && !imposed)
        async_ = std::make_unique<AsyncCancelationPoint>();
    previous_ = previous;
    reg.setCurrent(this);
    if (imposed)
        mode_ = 2;
    std::lock_guard guard(reg.lock());
}

CancelationPoint* CancelationPoint::current() {
    return registry().current();
}

void CancelationPoint::cancel() {
    std::lock_guard guard(registry().lock());
    if (cancelled_.exchange(true))
        return;
    if (mode_ == 0 && async_ && !closed_.load())
        async_->cancel(this);
}

void CancelationPoint::close() {
    Registry& reg = registry();
    {
        std::lock_guard guard(reg.lock());
        if (closed_.exchange(true))
            return;
        async_.reset();
        reg.setCurrent(previous_);
    }
    CancelationPoint* previous = previous_;
    previous_ = nullptr;
    if (!cancelled_.load() || t_threadCanceling)
        return;
    if (std::uncaught_exceptions() > 0) {
        // An exception is passing: a cancellation cannot start inside its unwinding. The
        // enclosing point takes the request over and acts on it when it closes.
        if (previous != nullptr)
            previous->cancelled_ = true;
        return;
    }
    internalCancel();
}

CancelationPoint::~CancelationPoint() noexcept(false) {
    close();
}

void CancelationPoint::internalCancel() {
    std::unique_lock guard(registry().lock()); // released while the stack unwinds
    if (canceling_.exchange(true) || t_threadCanceling)
        return;
    t_threadCanceling = true;
    logMessage(LogLevel::Info, L"Thread #%d has been canceling!",
               static_cast<int>(GetCurrentThreadId()));
    guard.unlock();
    // Unwinds every frame of the thread, running destructors but no catch clause that
    // rethrows abi::__forced_unwind, then ends the thread with exit code 0.
    pthread_exit(nullptr);
}

} // namespace ThreadCancelation
