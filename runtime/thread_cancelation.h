// Cancellation points: scopes that another thread may cancel. A cancelled thread is stopped in
// an orderly way: every pending destructor of its stack runs (a forced unwind, which every
// catch (...) must rethrow as abi::__forced_unwind) and the thread ends with exit code 0.
//
// Modes: 0 asynchronous (a cancellation interrupts the owner at once while it waits alertably),
// 1 ordinary (the cancellation takes effect when the point closes), 2 ordinary and imposed on
// every point opened inside it.
#pragma once

#include "runtime/auto_handle.h"

#include <atomic>
#include <memory>

namespace ThreadCancelation {

class CancelationPoint;

// The owner thread's handle, so that a cancellation can be queued to it as an APC.
class AsyncCancelationPoint {
public:
    AsyncCancelationPoint();
    // Queues the call that cancels point on the owning thread.
    void cancel(CancelationPoint* point);

private:
    RunTime::AutoHandle thread_;
};

class CancelationPoint {
public:
    explicit CancelationPoint(int mode);
    virtual void cancel();
    // Closes the point; cancels the thread here when the point was cancelled meanwhile.
    virtual ~CancelationPoint() noexcept(false);
    CancelationPoint(const CancelationPoint&) = delete;
    CancelationPoint& operator=(const CancelationPoint&) = delete;

    // What the destructor does; a second close does nothing.
    void close();
    // Ends the calling thread (the owner) by unwinding its whole stack.
    void internalCancel();

    int mode() const { return mode_; }
    // The point that was current when this one opened (null for the outermost or once closed).
    const CancelationPoint* previous() const { return previous_; }
    bool cancelled() const { return cancelled_.load(); }
    // The calling thread's innermost open point, or null.
    static CancelationPoint* current();

private:
    CancelationPoint* previous_;
    int mode_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> canceling_{false};
    std::atomic<bool> closed_{false};
    std::unique_ptr<AsyncCancelationPoint> async_;
};

} // namespace ThreadCancelation
