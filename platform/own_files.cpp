/*
 * Opens, creates and locks the program's own files on top of the header-only openOwnAt family.
 * Every open uses O_NOFOLLOW and is then checked with fstat on the descriptor, so what was
 * actually opened decides, not what the name showed earlier. When an open fails, fileRefusal and
 * streamRefusal look at the name afterwards with lstat to build the message. lockOwnLockFile loops
 * through open, check, replace and flock until the file it locked is still the one under the name.
 * replaceLockFile swaps in a fresh file with a single rename, so the name is never missing in
 * between.
 */
#include "platform/own_files.h"

#include "platform/held_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace platform::own_files {
namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Puts a new, empty 0600 file of the effective user in the place of the name, in one rename.
bool replaceLockFile(const std::string& path) {
    std::string temporary = path + ".XXXXXX";
    // mkostemp fills in the XXXXXX with a unique suffix and creates the file exclusively with mode
    // 0600, so no file that already exists is reused.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    // rename atomically replaces whatever is at the name, including a link or another user's file.
    if (::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    // The errno from rename is kept across the unlink, so the caller sees why the rename failed.
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    return false;
}

} // namespace

std::string userName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    // When the lookup fails or finds no entry, the number is returned as text: uid 1001 gives
    // "1001".
    return std::to_string(uid);
}

std::string folderRefusal(const std::string& folder) {
    HeldFolder held;
    return held.open(folder);
}

int openOwnForAppend(const std::string& path, mode_t mode) {
    return openOwnForAppendAt(AT_FDCWD, path, mode);
}

std::string fileRefusal(const std::string& path, int error, std::string_view notDone) {
    struct stat status;
    const std::string outcome = ": it is not " + std::string(notDone);
    // ELOOP is decided from the error alone, since O_NOFOLLOW reports a link at the name with it.
    if (error == ELOOP)
        return path + " is a link, which is not followed" + outcome;
    // Another user's link in a sticky folder is refused by the system before the open looks at it
    // (EACCES), a FIFO without a reader is not waited for (ENXIO): what is there says why.
    if (::lstat(path.c_str(), &status) != 0)
        return path + ": " + std::strerror(error);
    if (S_ISLNK(status.st_mode))
        return path + " is a link, which is not followed" + outcome;
    if (!S_ISREG(status.st_mode))
        return path + " is not a plain file" + outcome;
    if (status.st_uid != ::geteuid())
        return path + " belongs to the user " + userName(status.st_uid) + ", not to " +
               userName(::geteuid()) + outcome;
    // An EPERM on a file with more than one name comes from the st_nlink check in isOwnPlainFile.
    if (error == EPERM && status.st_nlink != 1)
        return path + " has another name (a hard link)" + outcome;
    return path + ": " + std::strerror(error);
}

int createFresh(const std::string& path, mode_t mode, int accessFlags) {
    return createFreshAt(AT_FDCWD, path, mode, accessFlags);
}

int createFreshAt(int folderFd, const std::string& name, mode_t mode, int accessFlags) {
    // Removing the name first lets O_EXCL succeed, and ENOENT only means nothing was there; if
    // another process makes the name between the unlink and the open, the open fails with EEXIST
    // rather than reuse that file.
    if (::unlinkat(folderFd, name.c_str(), 0) != 0 && errno != ENOENT)
        return -1;
    const int fd = ::openat(folderFd, name.c_str(),
                            accessFlags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 && ::fchmod(fd, mode) != 0) { // the mode whatever the umask
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool leadsToStream(const std::string& target) {
    struct stat named;
    if (::lstat(target.c_str(), &named) != 0)
        return false;
    if (S_ISCHR(named.st_mode) && named.st_nlink == 1) // only the system makes devices
        return true;
    // From here on, the owner checked is that of the name itself, which for a link is the link's
    // owner; the target reached is checked by the stat below.
    if (named.st_uid != 0 && named.st_uid != ::geteuid())
        return false;
    if (S_ISFIFO(named.st_mode) || S_ISSOCK(named.st_mode))
        return true;
    struct stat reached;
    return S_ISLNK(named.st_mode) && ::stat(target.c_str(), &reached) == 0 &&
           (S_ISCHR(reached.st_mode) || S_ISFIFO(reached.st_mode) || S_ISSOCK(reached.st_mode));
}

int openStreamInPlace(const std::string& path) {
    // O_NONBLOCK makes opening a FIFO without a reader fail with ENXIO instead of waiting, and
    // O_NOCTTY keeps a terminal from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat opened;
    const bool stream =
        ::fstat(fd, &opened) == 0 &&
        (S_ISCHR(opened.st_mode) || S_ISFIFO(opened.st_mode) || S_ISSOCK(opened.st_mode)) &&
        (opened.st_uid == 0 || opened.st_uid == ::geteuid());
    const int flags = stream ? ::fcntl(fd, F_GETFL) : -1;
    // Non-blocking mode is cleared only after the checks pass; a rejected stream reports EPERM,
    // and a failed fcntl reports its own errno.
    if (!stream || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = stream ? errno : EPERM;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

std::string streamRefusal(const std::string& path, int error) {
    if (error == ENXIO)
        return path + " is a pipe that no process reads: nothing was written";
    if (error == EPERM)
        return path + " is not a device, pipe or socket of " +
               (::geteuid() == 0 ? std::string("root") : userName(::geteuid()) + " or root") +
               ": nothing was written";
    return path + ": " + std::strerror(error);
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // A write of zero bytes would make the loop spin forever, so it is reported as ENOSPC.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        // Partial writes move the view forward: 10 bytes with n = 4 leaves 6 for the next pass.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int lockOwnLockFile(const std::string& path) {
    // Every pass either locks the file found at the name or replaces it; another process may
    // replace it meanwhile, so a few more passes are allowed than one needs.
    for (int pass = 0; pass < 16; ++pass) {
        // O_NONBLOCK keeps a FIFO at the name from holding the open until a writer comes.
        const int fd =
            ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) {
            // ELOOP (a link), EACCES (a file this user may not open) and ENXIO (a FIFO without a
            // reader) mean something unfit sits at the name, so it is replaced; any other error is
            // returned.
            if ((errno != ELOOP && errno != EACCES && errno != ENXIO) || !replaceLockFile(path))
                return -1;
            continue;
        }
        struct stat held;
        // Any permission bit for the group or others also forces a replacement: 0644 & 077 is 044,
        // which is not zero.
        if (::fstat(fd, &held) != 0 || !isOwnPlainFile(held) || (held.st_mode & 077) != 0) {
            ::close(fd);
            if (!replaceLockFile(path))
                return -1;
            continue;
        }
        // flock waits for the lock and is retried after a signal; any other failure closes the
        // file and returns with errno kept.
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int error = errno;
                ::close(fd);
                errno = error;
                return -1;
            }
        }
        // The file locked must still be the one of that name, or the lock excludes no one.
        struct stat named;
        if (::lstat(path.c_str(), &named) == 0 && sameFile(named, held))
            return fd;
        ::close(fd);
    }
    // After 16 passes without a lock on the file that is still under the name, the call fails with
    // EAGAIN.
    errno = EAGAIN;
    return -1;
}

} // namespace platform::own_files
