#include "lm_lib/file_lock.h"

#include <boost/interprocess/exceptions.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

int openLockDescriptor(const std::string& path, bool create) {
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
    if (create)
        flags |= O_CREAT;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0660);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool flockRetrying(int fd, int operation) {
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

void throwSystemError(const std::string& what, const std::string& path, int error) {
    const std::string text = what + " " + path + ": " + std::strerror(error);
    throw boost::interprocess::interprocess_exception(text.c_str());
}

FileLock::FileLock(const std::string& path) : path_(path), fd_(openLockDescriptor(path, false)) {
    if (fd_ < 0)
        throwSystemError("Cannot open lock file", path_, errno);
}

FileLock::~FileLock() {
    ::close(fd_);
}

void FileLock::acquire(int operation, const char* what) {
    if (!flockRetrying(fd_, operation))
        throwSystemError(what, path_, errno);
}

void FileLock::lock() {
    acquire(LOCK_EX, "Cannot lock file");
}

void FileLock::lock_sharable() {
    acquire(LOCK_SH, "Cannot lock file");
}

bool FileLock::try_lock() {
    if (flockRetrying(fd_, LOCK_EX | LOCK_NB))
        return true;
    if (errno == EWOULDBLOCK)
        return false;
    throwSystemError("Cannot lock file", path_, errno);
}

bool FileLock::try_lock_sharable() {
    if (flockRetrying(fd_, LOCK_SH | LOCK_NB))
        return true;
    if (errno == EWOULDBLOCK)
        return false;
    throwSystemError("Cannot lock file", path_, errno);
}

void FileLock::unlock() {
    acquire(LOCK_UN, "Cannot unlock file");
}

void ScopedFileLock::release() noexcept {
    if (!held_)
        return;
    held_ = false;
    flockRetrying(lock_.descriptor(), LOCK_UN);
}
