// The machine-wide part of a named mutex: its word (named_mutex_file_word.h) in a shared
// mapping of the mutex's lock file, so that taking and giving back a mutex nobody else holds
// is a compare-and-swap in memory, with no system call. A holder that ends leaves the mutex to
// the next taker, who is told so.
//
// A small library free of the rest of the platform, so that the lock engine takes the very
// mutex a platform program's CreateMutexW takes for the same name.
//
// The lock folder is shared by every user. A lock file is the user's who made it, mode 0600,
// unless its mutex is open to every user (mode 0666). It is set up once per process, at the
// first use of its path: opened without following links, and used only when it is a plain file
// with one name that the mutex's access admits (this user's, root's open to every user, or for
// a mutex open to everyone any file every user may read and write). Whatever else lies at the name
// was put there by someone else: root moves it aside (to the name with "~moved-" and a random
// suffix, which no lock file has) and makes its own file; any other user is refused with the owner
// named. The file is then checked and if need be made anew under an exclusive flock, mapped, and
// held with a shared flock for as long as the process lives. Whoever holds the exclusive flock
// therefore knows that no process has the file mapped, and may make it anew; a program that
// still takes the mutex with flock alone waits until every mapping process has ended instead
// of taking it beside them (and cutting the mapped file short under them); while such a program
// holds the mutex, a set-up here does not succeed, and the mutex counts as held. A mapping cut
// short later is caught by the guard of named_mutex_file_guard.h.
//
// Setting up is not fork-safe by itself: the platform sets up under a lock its fork handlers
// take, and the lock engine runs in processes that fork from their only thread.
#pragma once

#include "platform/named_mutex_file_word.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace platform {

// Who may open a named mutex: the user that made it (and root), or every user.
enum class NamedMutexAccess { CreatorOnly, Everyone };

// One lock file, set up for this process and kept until the process ends (a mutex of it may
// still be held by a thread of this process).
class NamedMutexFile {
public:
    struct Failure {
        int error = 0;      // errno
        std::string reason; // what went wrong and what to do, without the path
    };

    // The lock file at path: the process's one set-up of it, made at the first call for the
    // path (the file is created, with the access's mode, when create is true); nullptr with
    // failure filled in when it cannot be used: EACCES when another user's file or something
    // else than a plain file lies at the name (the reason names what and whose), EWOULDBLOCK
    // when a program that takes the mutex with flock alone holds it (a set-up waits a few
    // milliseconds at most; the caller tries again later).
    static NamedMutexFile* open(const std::string& path, bool create, NamedMutexAccess access,
                                Failure& failure);

    // The word to take: that of the file now at the path. When a removal check is due (see
    // setRemovalCheckInterval), a file removed or renamed since it was set up is replaced by a
    // set-up of the file now at that name, which the next newcomer would make and take.
    NamedMutexWord& word();

    const std::string& path() const { return path_; }

    // How often word() looks whether the file was removed: an fstat and an lstat at most this
    // often, so a hold normally costs no system call. Zero looks on every call. One second by
    // default.
    static void setRemovalCheckInterval(std::chrono::milliseconds interval);

    NamedMutexFile(const NamedMutexFile&) = delete;
    NamedMutexFile& operator=(const NamedMutexFile&) = delete;

private:
    NamedMutexFile(std::string path, bool create, NamedMutexAccess access, int fd,
                   NamedMutexWord* word);
    void replaceIfRemoved();

    const std::string path_;
    const bool create_;
    const NamedMutexAccess access_;
    int fd_;                                // holds the shared flock
    std::atomic<NamedMutexWord*> word_;     // the mapping of fd_'s file
    std::atomic<std::int64_t> lastCheckMs_; // on the coarse monotonic clock
};

} // namespace platform
