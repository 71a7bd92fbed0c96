#include "dumpseal/dumpseal/machine_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "dumpseal/commons/error_kinds.h"

namespace tovix {

namespace {

const char* const kDefaultRunDir = "/run/tovix";
const auto kPollSlice = std::chrono::milliseconds(20);

std::string runDir() {
    const char* configured = std::getenv("TOVIX_RUN_DIR");
    return configured && *configured ? configured : kDefaultRunDir;
}

}  // namespace

std::string MachineLock::pathOf(const std::string& name) { return runDir() + "/" + name + ".lock"; }

MachineLock::MachineLock(const std::string& name, std::chrono::milliseconds timeout) {
    const std::string path = pathOf(name);
    ::mkdir(runDir().c_str(), 0755);  // an existing folder is fine
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
        TOVIX_THROW(GenerationError) % ("Cannot open the lock file " + path + ": " +
                                        std::strerror(errno) +
                                        ". Check that TOVIX_RUN_DIR names a writable folder");

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR) {
            ::close(fd_);
            TOVIX_THROW(GenerationError) % ("Cannot lock " + path + ": " + std::strerror(error));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd_);
            TOVIX_THROW(GenerationError) %
                ("Another dumpseal run is changing the backup sign key pair (lock " + path +
                 "); try again when it has finished");
        }
        std::this_thread::sleep_for(kPollSlice);
    }
}

MachineLock::~MachineLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace tovix
