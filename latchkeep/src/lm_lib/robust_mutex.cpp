#include "lm_lib/robust_mutex.h"

#include <boost/interprocess/exceptions.hpp>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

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
    const int error = pthread_mutex_lock(&mutex_);
    if (error == EOWNERDEAD) {
        pthread_mutex_consistent(&mutex_); // the dead holder's half-done change stays
    } else if (error != 0) {
        fail("Cannot lock a shared mutex", error);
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
