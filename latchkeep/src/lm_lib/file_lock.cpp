/*
 * Takes and gives up whole-file flock locks on a lock file, and names the processes that hold one
 * when a caller needs to report who is in the way. Each system call is retried while it fails with
 * EINTR, and any other failure becomes a boost interprocess_exception naming the path and the
 * errno text.
 */
#include "lm_lib/file_lock.h"

#include "platform/own_files.h"

#include <boost/interprocess/exceptions.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

int openLockDescriptor(const std::string& path, bool createExclusively) {
    // O_NOFOLLOW refuses a symbolic link at the path, and O_CLOEXEC keeps the descriptor out of
    // executed programs.
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
    if (createExclusively)
        flags |= O_CREAT | O_EXCL;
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

// Opening the descriptor's /proc/self/fd entry gives a new open file description of the same file,
// so a flock taken through it is separate from one held through `fd`; returns -1 on failure, as
// open does.
int reopenLockDescriptor(int fd) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    int reopened;
    do {
        reopened = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    } while (reopened < 0 && errno == EINTR);
    return reopened;
}

// Returns an empty text when fstat fails or no process holds a flock on the file.
std::string lockHolders(int fd) {
    struct stat file;
    if (::fstat(fd, &file) != 0)
        return {};
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" after the number.
    char device[32];
    // Matches the /proc/locks file field, major and minor as two-digit hex, then the inode: major
    // 8, minor 1, inode 5678 gives "08:01:5678".
    std::snprintf(device, sizeof device, "%02x:%02x:", ::major(file.st_dev), ::minor(file.st_dev));
    const std::string fileField = device + std::to_string(file.st_ino);
    std::ifstream locks("/proc/locks");
    std::string line;
    std::vector<std::string> holders;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, pid, where;
        // A waiter's line has "->" in the second field, so its kind is not "FLOCK" and it is
        // skipped.
        if (!(fields >> number >> kind >> advisory >> mode >> pid >> where) || kind != "FLOCK" ||
            where != fileField)
            continue;
        struct stat process;
        std::string holder = "process " + pid;
        if (::stat(("/proc/" + pid).c_str(), &process) == 0)
            holder += " of the user " + platform::own_files::userName(process.st_uid);
        // A process holding several flocks on the file is named once.
        if (std::find(holders.begin(), holders.end(), holder) == holders.end())
            holders.push_back(holder);
    }
    std::string joined;
    for (const std::string& holder : holders)
        joined += (joined.empty() ? "" : ", ") + holder;
    return joined;
}

void throwSystemError(const std::string& what, const std::string& path, int error) {
    const std::string text = what + " " + path + ": " + std::strerror(error);
    throw boost::interprocess::interprocess_exception(text.c_str());
}

FileLock::FileLock(const std::string& path) : path_(path), fd_(openLockDescriptor(path, false)) {
    if (fd_ < 0)
        throwSystemError("Cannot open lock file", path_, errno);
}

// Takes over `fd`: the destructor closes it.
FileLock::FileLock(int fd, const std::string& path) : path_(path), fd_(fd) {}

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
    // EWOULDBLOCK means another open file description holds a conflicting lock; any other error is
    // thrown.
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

bool FileLock::lock_sharable_within(std::chrono::milliseconds longest) {
    const auto deadline = std::chrono::steady_clock::now() + longest;
    // Pauses double from 1 ms up to 50 ms (1, 2, 4, … 32, 50, 50), each cut to the time left, and
    // a zero `longest` still tries once.
    std::chrono::milliseconds pause(1);
    while (!try_lock_sharable()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    return true;
}

void FileLock::unlock() {
    acquire(LOCK_UN, "Cannot unlock file");
}

void ScopedFileLock::release() noexcept {
    if (!held_)
        return;
    // Cleared first, so a second release does nothing; an unlock failure is ignored to stay
    // noexcept.
    held_ = false;
    flockRetrying(lock_.descriptor(), LOCK_UN);
}
