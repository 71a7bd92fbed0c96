#include "lm_lib/robust_mutex.h"

#include <boost/interprocess/exceptions.hpp>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr long kWaitSliceNanoseconds = 50L * 1000 * 1000;

[[noreturn]] void fail(const char* what, int error) {
    const std::string text = std::string(what) + ": " + std::strerror(error);
    throw boost::interprocess::interprocess_exception(text.c_str());
}

} // namespace

RobustMutex::RobustMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    const int error = pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (error != 0)
        fail("Cannot create a shared mutex", error);
}

RobustMutex::~RobustMutex() {
    pthread_mutex_destroy(&mutex_);
}

void RobustMutex::lock() {
    if (try_lock())
        return; // the common case: nobody holds it
    // Waited for in slices: should a wake-up never come (its waker died at the wrong moment),
    // the word is looked at again after the slice instead of never.
    for (;;) {
        timespec deadline{};
        ::clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_nsec += kWaitSliceNanoseconds;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            ++deadline.tv_sec;
        }
        const int error = pthread_mutex_clocklock(&mutex_, CLOCK_MONOTONIC, &deadline);
        if (error == ETIMEDOUT)
            continue;
        if (error == EOWNERDEAD) {
            pthread_mutex_consistent(&mutex_); // the caller undoes what the dead holder half did
        } else if (error != 0) {
            fail("Cannot lock a shared mutex", error);
        }
        return;
    }
}

bool RobustMutex::try_lock() {
    const int error = pthread_mutex_trylock(&mutex_);
    if (error == EOWNERDEAD) {
        pthread_mutex_consistent(&mutex_);
        return true;
    }
    if (error == EBUSY)
        return false;
    if (error != 0)
        fail("Cannot lock a shared mutex", error);
    return true;
}

void RobustMutex::unlock() {
    pthread_mutex_unlock(&mutex_);
}
