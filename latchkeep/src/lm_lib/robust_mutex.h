#pragma once
// A process-shared mutex that lives in the shared segment and survives its holder's death:
// the next locker gets it, marks it consistent and goes on (what it guards must stay usable
// after a half-done change). Not recursive.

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
