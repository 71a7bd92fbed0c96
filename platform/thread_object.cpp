/*
 * Gives each thread a ThreadObject, made on first use by a thread_local holder and marked ended
 * when that holder is destroyed at thread exit, so handles that still share it stop taking calls.
 * Any thread queues a call under the object's mutex and bumps its eventfd counter. The owning
 * thread only notices the readable eventfd inside waitForPoll, which adds it to the poll set when
 * alertable and runs the queued calls there. QueueUserAPC, SleepEx and Sleep are the Win32-style
 * entry points over these pieces.
 */
#include "platform/thread_object.h"

#include "platform/errors.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// Keeps the thread's object and marks it ended when the thread exits.
struct CurrentThread {
    std::shared_ptr<ThreadObject> object = std::make_shared<ThreadObject>();
    ~CurrentThread() { object->markExited(); }
};

std::int64_t monotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Example: 5 s and 250,000,000 ns give 5250 ms; the sub-millisecond rest is dropped.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

ThreadObject::ThreadObject()
    : threadId_(static_cast<DWORD>(::gettid())),
      eventFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ThreadObject::~ThreadObject() {
    if (eventFd_ >= 0)
        ::close(eventFd_);
}

bool ThreadObject::queueApc(PAPCFUNC routine, ULONG_PTR data) {
    std::lock_guard guard(lock_);
    if (exited_ || eventFd_ < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // The call is queued before the counter write, so the owner never sees the eventfd readable
    // with nothing to pop; if the write fails, the call is taken back out and the error is
    // reported.
    queue_.emplace_back(routine, data);
    const std::uint64_t one = 1;
    if (::write(eventFd_, &one, sizeof one) != sizeof one) {
        queue_.pop_back();
        setLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool ThreadObject::runApcs() {
    std::uint64_t counter;
    // Draining the counter before popping means a call queued after this point is either popped
    // below or leaves the counter non-zero for the next poll.
    while (::read(eventFd_, &counter, sizeof counter) == sizeof counter) {
    }
    bool ran = false;
    for (;;) {
        std::pair<PAPCFUNC, ULONG_PTR> call;
        {
            std::lock_guard guard(lock_);
            if (queue_.empty())
                return ran;
            call = queue_.front();
            queue_.pop_front();
        }
        ran = true;
        call.first(call.second);
    }
}

void ThreadObject::markExited() {
    std::lock_guard guard(lock_);
    exited_ = true;
    queue_.clear();
}

std::shared_ptr<ThreadObject> currentThreadObject() {
    thread_local CurrentThread current;
    return current.object;
}

DWORD waitForFds(const int* fds, DWORD count, DWORD timeoutMs, bool alertable) {
    std::vector<pollfd> polled;
    polled.reserve(count);
    for (DWORD i = 0; i < count; ++i)
        polled.push_back({fds[i], POLLIN, 0});
    return waitForPoll(polled.data(), count, timeoutMs, alertable);
}

DWORD waitForPoll(pollfd* fds, DWORD count, DWORD timeoutMs, bool alertable) {
    std::vector<pollfd> polled(fds, fds + count);
    std::shared_ptr<ThreadObject> self;
    if (alertable) {
        self = currentThreadObject();
        polled.push_back({self->apcEventFd(), POLLIN, 0});
    }
    // INFINITE becomes -1, which poll takes as no limit; a time-out of 0 still polls once with
    // waitMs 0 before WAIT_TIMEOUT.
    const std::int64_t deadline = timeoutMs == INFINITE ? -1 : monotonicMs() + timeoutMs;
    for (;;) {
        int waitMs = -1;
        if (deadline >= 0) {
            const std::int64_t left = deadline - monotonicMs();
            // Worked out again on each pass, so a retry after EINTR waits only for the time that
            // is left; a remainder above INT32_MAX is clamped to fit poll's int.
            waitMs = left > 0 ? static_cast<int>(left < INT32_MAX ? left : INT32_MAX) : 0;
        }
        for (auto& p : polled)
            p.revents = 0;
        const int ready = ::poll(polled.data(), polled.size(), waitMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            setLastErrorFromErrno(errno);
            return WAIT_FAILED;
        }
        // The eventfd, appended last, is checked before the caller's descriptors; if it was
        // readable but the queue was already empty, the descriptors are still examined.
        if (alertable && polled.back().revents != 0 && self->runApcs())
            return WAIT_IO_COMPLETION;
        for (DWORD i = 0; i < count; ++i) {
            fds[i].revents = polled[i].revents;
            // POLLNVAL marks a descriptor that is not open; it is reported as an invalid handle,
            // not as ready.
            if (polled[i].revents & POLLNVAL) {
                SetLastError(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
            if (polled[i].revents != 0)
                return WAIT_OBJECT_0 + i;
        }
        if (deadline >= 0 && monotonicMs() >= deadline)
            return WAIT_TIMEOUT;
    }
}

} // namespace platform

DWORD QueueUserAPC(PAPCFUNC routine, HANDLE thread, ULONG_PTR data) {
    const auto object = platform::objectOf<platform::ThreadObject>(thread);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return object->queueApc(routine, data) ? 1 : 0;
}

DWORD SleepEx(DWORD milliseconds, BOOL alertable) {
    // No descriptors, so only the time-out or calls that ran end the wait; every other result,
    // WAIT_FAILED included, maps to 0.
    const DWORD result = platform::waitForFds(nullptr, 0, milliseconds, alertable != FALSE);
    return result == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : 0;
}

void Sleep(DWORD milliseconds) {
    SleepEx(milliseconds, FALSE);
}
