#pragma once
// A whole-file lock between processes: flock on a descriptor of its own, so no other open
// or close of the same file in this process disturbs it, and the kernel drops it when the
// holder dies. The file must exist (the lock-file path operations create it).

#include <string>

class FileLock {
public:
    // Opens the existing file; throws boost::interprocess::interprocess_exception naming the
    // path and the system error when it cannot.
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    void lock();           // exclusive, waiting
    void lock_sharable();  // shared, waiting
    bool try_lock();
    bool try_lock_sharable();
    void unlock();         // releases either form
    void unlock_sharable() { unlock(); }

    const std::string& path() const { return path_; }

private:
    void acquire(int operation, const char* what);
    std::string path_;
    int fd_;
};

// Holds an exclusive FileLock for a scope; releasing errors are ignored.
class ExclusiveFileLock {
public:
    explicit ExclusiveFileLock(const std::string& path) : lock_(path) { lock_.lock(); }
    ~ExclusiveFileLock() = default;  // closing the descriptor ends the lock

private:
    FileLock lock_;
};

// Opens a file for locking only: O_RDONLY | O_NOFOLLOW | O_CLOEXEC; -1 with errno on failure.
int openLockDescriptor(const std::string& path, bool create);

// flock with EINTR retried; true when granted, false with errno set otherwise.
bool flockRetrying(int fd, int operation);

// "<what> <path>: <system error text>", thrown as the shared-memory library's exception.
[[noreturn]] void throwSystemError(const std::string& what, const std::string& path, int error);
