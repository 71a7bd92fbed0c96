/*
 * Tests queued user calls on threads: they run on the target thread only during an alertable wait,
 * in queue order, and end that wait with WAIT_IO_COMPLETION. Also tests waiting on file
 * descriptors with a timeout.
 */
#include "platform/errors.h"
#include "platform/thread_object.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

// Collects the data of each recorded call in arrival order; the test that reads it clears it
// first.
std::vector<ULONG_PTR> g_calls;
void record(ULONG_PTR data) {
    g_calls.push_back(data);
}

// GetCurrentThread gives a pseudo-handle, so it is duplicated into a real handle that names this
// thread from other threads and must be closed.
HANDLE currentThreadHandle() {
    HANDLE handle = nullptr;
    EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                                &handle, 0, FALSE, DUPLICATE_SAME_ACCESS));
    return handle;
}

TEST(Apc, QueuedCallsRunOnlyInAnAlertableWaitInOrder) {
    g_calls.clear();
    HANDLE self = currentThreadHandle();
    ASSERT_NE(QueueUserAPC(record, self, 1), 0u);
    ASSERT_NE(QueueUserAPC(record, self, 2), 0u);
    EXPECT_EQ(SleepEx(0, FALSE), 0u); // not alertable: the calls wait
    EXPECT_TRUE(g_calls.empty());
    // Both queued calls run in this single infinite alertable wait, which then returns.
    EXPECT_EQ(SleepEx(INFINITE, TRUE), WAIT_IO_COMPLETION);
    EXPECT_EQ(g_calls, (std::vector<ULONG_PTR>{1, 2}));
    EXPECT_EQ(SleepEx(1, TRUE), 0u); // nothing left
    EXPECT_TRUE(CloseHandle(self));
    // A second close of the same handle fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(CloseHandle(self));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Apc, CallFromAnotherThreadWakesTheWait) {
    std::promise<HANDLE> handle;
    std::atomic<DWORD> result{0};
    std::thread waiter([&] {
        // The handle is made on the waiter itself, since duplicating the current-thread handle
        // names whichever thread does it.
        handle.set_value(currentThreadHandle());
        result = SleepEx(INFINITE, TRUE);
    });
    HANDLE target = handle.get_future().get();
    // The waiter may not be in SleepEx yet; the call stays queued until it is, so the order does
    // not matter.
    ASSERT_NE(QueueUserAPC([](ULONG_PTR) {}, target, 0), 0u);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_IO_COMPLETION);
    // The thread has ended: nothing can be queued to it any more.
    EXPECT_EQ(QueueUserAPC(record, target, 0), 0u);
    CloseHandle(target);
}

TEST(Apc, WaitForDescriptorsAndTimeOut) {
    // ready starts with a count of 1, so it is readable at once; idle starts at 0 and never
    // becomes readable.
    const int ready = eventfd(1, EFD_CLOEXEC);
    const int idle = eventfd(0, EFD_CLOEXEC);
    const int fds[] = {idle, ready};
    // The result is WAIT_OBJECT_0 plus the index of the ready descriptor, here 1.
    EXPECT_EQ(platform::waitForFds(fds, 2, INFINITE, true), WAIT_OBJECT_0 + 1);
    const auto start = std::chrono::steady_clock::now();
    // With only idle passed, the wait runs the full 30 ms and returns WAIT_TIMEOUT.
    EXPECT_EQ(platform::waitForFds(fds, 1, 30, true), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    const int closed = eventfd(0, 0);
    close(closed);
    // A closed descriptor makes the wait fail rather than time out, even with a zero timeout.
    EXPECT_EQ(platform::waitForFds(&closed, 1, 0, false), WAIT_FAILED);
    close(ready);
    close(idle);
}

} // namespace
