#include "lm_lib/non_blocking_lock/shared/container_lock.h"

#include "lm_lib/file_lock.h"
#include "lm_lib/lock_files.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// This process's descriptor of container.lock and the state of its flock.
struct ContainerLockFile {
    pid_t owner = ::getpid();
    std::shared_mutex threads;  // exclusive for an exclusive hold, shared for a shared one
    std::mutex readers;         // guards sharedHolders and the shared flock's changes
    int sharedHolders = 0;
    std::string path;
    int fd = -1;
};

namespace {

std::mutex& fileGuard() {
    static std::mutex* const instance = new std::mutex;
    return *instance;
}

// A file whose last name was removed no longer locks anything for the other processes.
bool stillNamed(int fd) {
    struct stat status;
    return ::fstat(fd, &status) == 0 && status.st_nlink > 0;
}

// A new state for `path`; the one it replaces stays allocated and listed, as a thread of
// this process may still hold or wait for it.
ContainerLockFile* replaceState(ContainerLockFile* current, const std::string& path) {
    static auto* const retired = new std::vector<ContainerLockFile*>;
    if (current != nullptr) retired->push_back(current);
    auto* fresh = new ContainerLockFile;
    fresh->path = path;
    return fresh;
}

// The process's file state, opened (or opened afresh) for the configured lock folder.
ContainerLockFile& containerLockFile() {
    static ContainerLockFile* current = nullptr;
    std::lock_guard<std::mutex> guard(fileGuard());
    const std::string path = lockFileLocation("container.lock");
    if (current == nullptr || current->owner != ::getpid() || current->path != path ||
        (current->fd >= 0 && !stillNamed(current->fd))) {
        current = replaceState(current, path);
    }
    if (current->fd < 0) {
        FileLock opened(path, FileLock::CREATE_MISSING);
        current->fd = ::fcntl(opened.descriptor(), F_DUPFD_CLOEXEC, 0);
        if (current->fd < 0) throwSystemError("Cannot open lock file", path, errno);
    }
    return *current;
}

void flockOrThrow(ContainerLockFile& file, int operation) {
    if (!flockRetrying(file.fd, operation)) throwSystemError("Cannot lock file", file.path, errno);
}

}  // namespace

ContainerLock::~ContainerLock() { unlock(); }

void ContainerLock::lock() {
    unlock();
    ContainerLockFile& file = containerLockFile();
    std::unique_lock<std::shared_mutex> inProcess(file.threads);
    flockOrThrow(file, LOCK_EX);
    inProcess.release();
    file_ = &file;
    mode_ = EXCLUSIVE;
}

void ContainerLock::lock_sharable() {
    unlock();
    ContainerLockFile& file = containerLockFile();
    std::shared_lock<std::shared_mutex> inProcess(file.threads);
    {
        std::lock_guard<std::mutex> guard(file.readers);
        if (file.sharedHolders == 0) flockOrThrow(file, LOCK_SH);
        ++file.sharedHolders;
    }
    inProcess.release();
    file_ = &file;
    mode_ = SHARED;
}

void ContainerLock::unlock() {
    if (mode_ == NONE) return;
    ContainerLockFile& file = *file_;
    if (mode_ == EXCLUSIVE) {
        flockRetrying(file.fd, LOCK_UN);
        file.threads.unlock();
    } else {
        {
            std::lock_guard<std::mutex> guard(file.readers);
            if (--file.sharedHolders == 0) flockRetrying(file.fd, LOCK_UN);
        }
        file.threads.unlock_shared();
    }
    mode_ = NONE;
    file_ = nullptr;
}
