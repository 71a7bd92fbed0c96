// Threads as kernel objects, their queues of asynchronous procedure calls (APCs) and the
// alertable wait. Each thread has its own APC queue with an eventfd; a call queued to a thread
// runs on that thread the next time it waits alertably, never inside a signal handler.
#pragma once

#include "platform/handles.h"

#include <deque>
#include <memory>
#include <mutex>
#include <poll.h>
#include <utility>

using PAPCFUNC = void (*)(ULONG_PTR);

namespace platform {

class ThreadObject : public KernelObject {
public:
    ThreadObject();
    ~ThreadObject() override;
    ThreadObject(const ThreadObject&) = delete;
    ThreadObject& operator=(const ThreadObject&) = delete;

    DWORD threadId() const { return threadId_; }
    // Readable while calls are queued.
    int apcEventFd() const { return eventFd_; }

    // Any thread: queues a call; false (last error set) when the thread has ended or the
    // queue cannot take it.
    bool queueApc(PAPCFUNC routine, ULONG_PTR data);

    // The owning thread: runs the queued calls in order; true when at least one ran. A call
    // may leave by an exception or end the thread; the calls behind it stay queued.
    bool runApcs();

    void markExited();

private:
    DWORD threadId_;
    int eventFd_;
    std::mutex lock_;
    std::deque<std::pair<PAPCFUNC, ULONG_PTR>> queue_;
    bool exited_ = false;
};

// The calling thread's object, made on first use.
std::shared_ptr<ThreadObject> currentThreadObject();

// Waits until one of the descriptors is readable (WAIT_OBJECT_0 + index), the time-out in
// milliseconds passes (WAIT_TIMEOUT; INFINITE waits for ever) or, when alertable, calls queued
// to this thread have run (WAIT_IO_COMPLETION). WAIT_FAILED with the last error set otherwise.
// Deadlines are kept on the monotonic clock.
DWORD waitForFds(const int* fds, DWORD count, DWORD timeoutMs, bool alertable);

// The same wait over descriptors with the poll events each one waits for (POLLIN, POLLOUT):
// WAIT_OBJECT_0 + index of the first one that is ready (or has failed: hang-up, error).
DWORD waitForPoll(pollfd* fds, DWORD count, DWORD timeoutMs, bool alertable);

} // namespace platform

// Queues a call to the thread of a real thread handle; non-zero on success.
DWORD QueueUserAPC(PAPCFUNC routine, HANDLE thread, ULONG_PTR data);

// Sleeps; when alertable, returns WAIT_IO_COMPLETION early after queued calls ran, else 0.
DWORD SleepEx(DWORD milliseconds, BOOL alertable);
void Sleep(DWORD milliseconds);
