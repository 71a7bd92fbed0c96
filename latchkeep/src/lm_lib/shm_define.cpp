#include "lm_lib/shm_define.h"

#include "lm_lib/binding_services.h"
#include "lm_lib/file_lock.h"
#include "lm_lib/lock_files.h"
#include "platform/named_object_path.h"

#include <boost/interprocess/exceptions.hpp>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

// A descriptor that belongs to the process that opened it: a forked child shares the
// parent's open file description (and with it the parent's flocks), so it opens its own.
struct ProcessDescriptor {
    int fd = -1;
    pid_t owner = 0;

    bool valid() const { return fd >= 0 && owner == ::getpid(); }
    void adopt(int newFd) {
        if (fd >= 0 && owner == ::getpid())
            ::close(fd);
        fd = newFd;
        owner = ::getpid();
    }
};

struct NamedObjectState {
    std::recursive_mutex threads;
    int depth = 0;
    ProcessDescriptor mutexFile;
};

NamedObjectState& namedObjectState() {
    static NamedObjectState* const instance = new NamedObjectState;
    return *instance;
}

} // namespace

namespace ShmDefine {

void AllocationMutex::lock() {
    mutex_.lock();
}

bool AllocationMutex::try_lock() {
    return mutex_.try_lock();
}

void AllocationMutex::unlock() {
    mutex_.unlock();
}

void NamedObjectMutex::lock() {
    NamedObjectState& state = namedObjectState();
    std::unique_lock<std::recursive_mutex> inProcess(state.threads);
    if (state.depth == 0) {
        const int fd = openLatchKeepMutex();
        if (!flockRetrying(fd, LOCK_EX))
            throwSystemError("Cannot lock the LatchKeep mutex", "", errno);
    }
    ++state.depth;
    inProcess.release();
}

bool NamedObjectMutex::try_lock() {
    NamedObjectState& state = namedObjectState();
    std::unique_lock<std::recursive_mutex> inProcess(state.threads, std::try_to_lock);
    if (!inProcess.owns_lock())
        return false;
    if (state.depth == 0 && !flockRetrying(openLatchKeepMutex(), LOCK_EX | LOCK_NB))
        return false;
    ++state.depth;
    inProcess.release();
    return true;
}

void NamedObjectMutex::unlock() {
    NamedObjectState& state = namedObjectState();
    if (--state.depth == 0)
        flockRetrying(state.mutexFile.fd, LOCK_UN);
    state.threads.unlock();
}

} // namespace ShmDefine

int openLatchKeepMutex() {
    NamedObjectState& state = namedObjectState();
    if (state.mutexFile.valid())
        return state.mutexFile.fd;
    std::vector<char> value;
    readRegistryValue(kProductConfigKey, "lmmutex", value);
    const std::string name(value.begin(), value.end());
    if (name.empty() || name.front() == '\0') {
        throw boost::interprocess::interprocess_exception(
            boost::interprocess::error_info(boost::interprocess::not_found_error),
            "Unable to find LatchKeep mutex name");
    }
    const std::string path = platform::namedObjectPath("Global\\" + name);
    const int fd = openLockDescriptor(path, false);
    if (fd < 0)
        throwSystemError("Unable to open LatchKeep mutex object", path, errno);
    state.mutexFile.adopt(fd);
    return fd;
}
