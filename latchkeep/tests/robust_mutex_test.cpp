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
    int report[2];
    ASSERT_EQ(0, ::pipe(report));
    // The holder is a process of its own: a robust mutex stays on its holder's list of held ones,
    // which the test's own process must not keep once the mutex is unmapped.
    const pid_t holder = ::fork();
    if (holder == 0) {
        mutex->lock();
        (void)!::write(report[1], "H", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(1, ::read(report[0], &byte, 1));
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
    for (const pid_t child : {waiter, holder}) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ::close(report[0]);
    ::close(report[1]);
    ::munmap(shared, sizeof(RobustMutex));
}

} // namespace
