// The machine-wide part of a named mutex: a robust, process-shared pthread mutex living in a
// shared mapping of the mutex's lock file, so that taking and giving back a mutex nobody else
// holds is a compare-and-swap in memory, with no system call. A holder that dies leaves the
// mutex to the next taker, who is told so (the kernel releases a robust mutex of a dead thread).
//
// A small library free of the rest of the platform, so that the lock engine takes the very
// mutex a platform program's CreateMutexW takes for the same name.
//
// The lock file (mode 0666: every user of the machine may take the mutex) is set up once per
// process, at the first use of its path: opened without following links, a plain file only,
// checked and if need be made anew under an exclusive flock, mapped, and then held with a
// shared flock for as long as the process lives. Whoever holds the exclusive flock therefore
// knows that no process has the file mapped, and may make it anew; a program that still takes
// the mutex with flock alone waits until every mapping process has ended instead of taking it
// beside them (and cutting the mapped file short under them); while such a program holds the
// mutex, a set-up here does not succeed, and the mutex counts as held.
//
// Setting up is not fork-safe by itself: the platform sets up under a lock its fork handlers
// take, and the lock engine runs in processes that fork from their only thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <pthread.h>
#include <string>

namespace platform {

// What an attempt to take a named mutex gave.
enum class NamedMutexTake {
    Taken,
    Abandoned, // taken; the last holder died holding it or closed it while it held it
    Busy,      // another thread holds it (tryLock only)
    Failed,    // errno says why: ENOTRECOVERABLE when someone else overwrote the word
};

// The mutex word as it lies in the lock file.
class NamedMutexWord {
public:
    NamedMutexTake tryLock();
    NamedMutexTake lock(); // waits as long as another thread holds it
    void unlock();
    // Gives the mutex back so that its next taker learns it was abandoned (the last handle of
    // a held mutex was closed).
    void unlockAbandoned();

    // Makes a fresh word in place.
    void initialise();
    // Whether the word is one this program made, of this program's layout.
    bool hasThisLayout() const;
    // Whether the word was made by a program of this family with a layout of its own.
    bool hasAnotherLayoutOfThisFamily() const;

private:
    NamedMutexTake taken(int error);
    bool intact() const;

    std::uint32_t magic_;
    std::uint32_t layout_;
    std::uint32_t abandoned_; // set by a holder that closed the mutex while holding it
    std::uint32_t reserved_;
    pthread_mutex_t mutex_;
};

// One lock file, set up for this process and kept until the process ends (a mutex of it may
// still be held by a thread of this process, and the word stays on that thread's robust list).
class NamedMutexFile {
public:
    struct Failure {
        int error = 0;      // errno
        std::string reason; // what went wrong and what to do, without the path
    };

    // The lock file at path: the process's one set-up of it, made at the first call for the
    // path (the file is created when create is true); nullptr with failure filled in when it
    // cannot be used, EWOULDBLOCK when a program that takes the mutex with flock alone holds
    // it (a set-up waits a few milliseconds at most; the caller tries again later).
    static NamedMutexFile* open(const std::string& path, bool create, Failure& failure);

    // The word to take: that of the file now at the path. When a removal check is due (see
    // setRemovalCheckInterval), a file removed since it was set up is replaced by a set-up of
    // the new file of that name, which the next newcomer would make and take.
    NamedMutexWord& word();

    const std::string& path() const { return path_; }

    // How often word() looks whether the file was removed: one fstat at most this often, so a
    // hold normally costs no system call. Zero looks on every call. One second by default.
    static void setRemovalCheckInterval(std::chrono::milliseconds interval);

    NamedMutexFile(const NamedMutexFile&) = delete;
    NamedMutexFile& operator=(const NamedMutexFile&) = delete;

private:
    NamedMutexFile(std::string path, bool create, int fd, NamedMutexWord* word);
    void replaceIfRemoved();

    const std::string path_;
    const bool create_;
    int fd_;                                // holds the shared flock
    std::atomic<NamedMutexWord*> word_;     // the mapping of fd_'s file
    std::atomic<std::int64_t> lastCheckMs_; // on the coarse monotonic clock
};

} // namespace platform
