// Opening a log file of the program: its own plain file, never reached through a link of its
// name, made 0600 (0640 for a set-group-id folder's group) and narrowed when open to others.
// Header-only, so that the lock engine, which links none of the platform's libraries, opens the
// files of its logging library by the very same rule (see own_files.h for the rest).
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform::own_files {

// Whether the status is that of a file the effective user may write into: a plain file of
// that user with no second name (a hard link made by another user shares the owner of its
// target).
inline bool isOwnPlainFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1;
}

// Opens the name inside the folder open as folderFd (AT_FDCWD: the current folder) with the flags
// (O_RDONLY, or O_WRONLY | O_APPEND | O_CREAT with the mode, ...) only when what was opened is
// the effective user's own plain file, as its descriptor shows: a link of that name is never
// followed (ELOOP), anything else is not opened (EPERM). Opening does not wait: a pipe planted
// under the name must not hold it until a writer or reader comes.
inline int openOwnAt(int folderFd, const std::string& name, int flags, mode_t mode = 0600) {
    const int fd =
        ::openat(folderFd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat status;
    const bool own = ::fstat(fd, &status) == 0 && isOwnPlainFile(status);
    if (!own || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = own ? errno : EPERM;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Opens the name inside the folder open as folderFd to append (write only), creating it with the
// mode when missing, as openOwnAt does.
inline int openOwnForAppendAt(int folderFd, const std::string& name, mode_t mode) {
    return openOwnAt(folderFd, name, O_WRONLY | O_APPEND | O_CREAT, mode);
}

// The open file (its status given) with no mode bits beyond the allowed ones, taken away on the
// descriptor; the descriptor, or -1 with errno (and the descriptor closed).
inline int narrowOpenFile(int fd, const struct stat& file, mode_t allowed) {
    if ((file.st_mode & 0777 & ~allowed) != 0 && ::fchmod(fd, file.st_mode & allowed) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Opens a log file of the program inside the folder open as folderFd, as openOwnForAppendAt
// does: made 0600, or 0640 where the folder gives its files its group (the set-group-id bit: the
// group of the log's readers). An existing log of the user that others may read more than that
// is narrowed to it.
inline int openOwnLog(int folderFd, const std::string& name) {
    struct stat folder;
    if (::fstat(folderFd, &folder) != 0)
        return -1;
    const bool readerGroup = (folder.st_mode & S_ISGID) != 0;
    const int fd = openOwnForAppendAt(folderFd, name, readerGroup ? 0640 : 0600);
    struct stat file;
    if (fd < 0 || ::fstat(fd, &file) != 0)
        return fd;
    // The group may read only where it is the folder's: a file left with another group is not.
    return narrowOpenFile(fd, file, readerGroup && file.st_gid == folder.st_gid ? 0640 : 0600);
}

// Opens a file of the program that only its user may open (a lock file: no other user can then
// hold its lock) inside the folder open as folderFd, as openOwnForAppendAt does: made 0600, and
// an existing one that others may open narrowed to 0600.
inline int openOwnPrivateAt(int folderFd, const std::string& name) {
    const int fd = openOwnForAppendAt(folderFd, name, 0600);
    struct stat file;
    if (fd < 0 || ::fstat(fd, &file) != 0)
        return fd;
    return narrowOpenFile(fd, file, 0600);
}

} // namespace platform::own_files
