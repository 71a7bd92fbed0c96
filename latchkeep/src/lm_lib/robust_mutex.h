#pragma once
// A process-shared mutex that lives in the shared segment and survives its holder's death:
// the next locker gets it and marks it consistent (what it guards must be made whole by the
// locker: the segment's journal undoes the dead holder's change). A locker waits in slices of
// 50 ms, so that a wake-up lost with a process that died at the wrong moment costs a slice,
// never a hang. Not recursive.

#include <pthread.h>

class RobustMutex {
public:
    RobustMutex();
    ~RobustMutex();
    RobustMutex(const RobustMutex&) = delete;
    RobustMutex& operator=(const RobustMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

private:
    pthread_mutex_t mutex_;
};

class RobustMutexGuard {
public:
    explicit RobustMutexGuard(RobustMutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~RobustMutexGuard() { mutex_.unlock(); }
    RobustMutexGuard(const RobustMutexGuard&) = delete;
    RobustMutexGuard& operator=(const RobustMutexGuard&) = delete;

private:
    RobustMutex& mutex_;
};
