#pragma once
// The container lock of one operation: an flock, shared or exclusive, on "container.lock"
// in the lock folder. The process opens the file once and keeps the descriptor: threads of
// the process share it, so a process-wide reader/writer mutex orders them first and the
// file is locked shared by the first reader and released by the last. A forked child (or a
// process whose lock folder moved, or whose file was deleted) opens the file afresh, so it
// never shares the parent's lock state.

struct ContainerLockFile;

class ContainerLock {
public:
    ContainerLock() = default;
    ~ContainerLock();  // releases what is still held
    ContainerLock(const ContainerLock&) = delete;
    ContainerLock& operator=(const ContainerLock&) = delete;

    void lock();           // exclusive, waiting
    void lock_sharable();  // shared, waiting
    void unlock();         // releases either form; nothing when nothing is held

private:
    enum Mode { NONE, SHARED, EXCLUSIVE };
    Mode mode_ = NONE;
    ContainerLockFile* file_ = nullptr;  // the process's file state the hold was taken on
};
