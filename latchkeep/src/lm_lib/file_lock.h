#pragma once
// A whole-file lock between processes: flock on a descriptor of its own, so no other open
// or close of the same file in this process disturbs it, and the kernel drops it when the
// holder dies. The file must exist.

#include <chrono>
#include <string>

class FileLock {
public:
    // Opens the existing file; throws boost::interprocess::interprocess_exception naming the
    // path and the system error when it cannot.
    explicit FileLock(const std::string& path);
    // Takes over a descriptor of the file already open (path for messages).
    FileLock(int fd, const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    void lock();          // exclusive, waiting
    void lock_sharable(); // shared, waiting
    bool try_lock();
    bool try_lock_sharable();
    // Shared, waiting at most that long; false when the time ran out.
    bool lock_sharable_within(std::chrono::milliseconds longest);
    void unlock(); // releases either form
    void unlock_sharable() { unlock(); }

    const std::string& path() const { return path_; }
    int descriptor() const { return fd_; }

private:
    void acquire(int operation, const char* what);
    std::string path_;
    int fd_;
};

// Holds a FileLock, exclusive or shared, for a scope; releasing errors are ignored (the
// descriptor's close ends the lock at the latest).
class ScopedFileLock {
public:
    enum Mode { EXCLUSIVE_LOCK, SHARED_LOCK };
    ScopedFileLock(FileLock& lock, Mode mode) : lock_(lock) {
        if (mode == EXCLUSIVE_LOCK)
            lock_.lock();
        else
            lock_.lock_sharable();
    }
    ~ScopedFileLock() { release(); }
    ScopedFileLock(const ScopedFileLock&) = delete;
    ScopedFileLock& operator=(const ScopedFileLock&) = delete;
    void release() noexcept;

private:
    FileLock& lock_;
    bool held_ = true;
};

// Opens a file for locking only: O_RDONLY | O_NOFOLLOW | O_CLOEXEC, or makes it (0660 less the
// umask) when asked, failing with EEXIST when it exists; -1 with errno on failure.
int openLockDescriptor(const std::string& path, bool createExclusively);

// flock with EINTR retried; true when granted, false with errno set otherwise.
bool flockRetrying(int fd, int operation);

// A second open of the file open as fd (read only), whose flock is its own; -1 with errno.
int reopenLockDescriptor(int fd);

// The processes that hold a flock on the file open as fd, as "process 123 of the user www-data"
// (joined by ", "); "" when none is found.
std::string lockHolders(int fd);

// "<what> <path>: <system error text>", thrown as the shared-memory library's exception.
[[noreturn]] void throwSystemError(const std::string& what, const std::string& path, int error);
