// The process's cancellation registry, kept in the execute context so that every module of the
// process shares it: the thread-local slot holding each thread's current cancellation point,
// and the lock under which points are opened, closed and cancelled.
#pragma once

#include <mutex>
#include <pthread.h>

namespace ThreadCancelation {

class CancelationPoint;

class Registry {
public:
    Registry();
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    CancelationPoint* current() const;
    void setCurrent(CancelationPoint* point);
    std::recursive_mutex& lock() { return lock_; }

private:
    pthread_key_t slot_;
    std::recursive_mutex lock_;
};

// The registry of the execute context, made on first use.
Registry& registry();

} // namespace ThreadCancelation
