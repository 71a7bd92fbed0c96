// The segment's mutex when a wake-up never comes: its waker died between giving the mutex back
// and waking the next waiter (the word is free, the waiter asleep). The waiter takes it after
// its wait slice.

#include "lm_lib/robust_mutex.h"

#include <gtest/gtest.h>

#include <new>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(RobustMutexTest, AWaiterWhoseWakeUpIsLostTakesTheMutexWithinASlice) {
    void* shared = ::mmap(nullptr, sizeof(RobustMutex), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, shared);
    auto* mutex = new (shared) RobustMutex;
    mutex->lock();
    int report[2];
    ASSERT_EQ(0, ::pipe(report));
    const pid_t waiter = ::fork();
    if (waiter == 0) {
        mutex->lock();
        (void)!::write(report[1], "L", 1);
        mutex->unlock();
        ::_exit(0);
    }
    ::usleep(200 * 1000); // the waiter sleeps on the word
    // The word given back without the wake-up, as by a holder killed right after its store.
    auto* word = reinterpret_cast<pthread_mutex_t*>(mutex);
    __atomic_store_n(&word->__data.__owner, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&word->__data.__lock, 0, __ATOMIC_RELEASE);

    pollfd taken{report[0], POLLIN, 0};
    EXPECT_EQ(1, ::poll(&taken, 1, 2000)) << "the waiter still sleeps on a free mutex";
    ::kill(waiter, SIGKILL);
    ::waitpid(waiter, nullptr, 0);
    ::close(report[0]);
    ::close(report[1]);
    ::munmap(shared, sizeof(RobustMutex));
}

} // namespace
