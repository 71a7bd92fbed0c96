#include "platform/named_mutex_file_open.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// How many times a root process moves something aside and tries again.
constexpr int kOpenAttempts = 5;
// Never follow a link, never wait on a FIFO.
constexpr int kOpenFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

mode_t modeOf(NamedMutexAccess access) {
    return access == NamedMutexAccess::Everyone ? 0666 : 0600;
}

int openRetrying(const std::string& path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

const char* kindOf(mode_t mode) {
    if (S_ISREG(mode))
        return "a file";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a device";
}

// Why what lies at the name is not the mutex's lock file; empty when it is.
std::string refusal(const struct stat& st, NamedMutexAccess access) {
    if (!S_ISREG(st.st_mode))
        return "a lock file is a plain file";
    if (st.st_nlink != 1)
        return "it has another name too";
    const bool openToAll = (st.st_mode & 0666) == 0666;
    // A mutex root made open to every user is one, whoever opens it: no other user can have
    // put it there.
    if (st.st_uid == ::geteuid() || (st.st_uid == 0 && openToAll))
        return {};
    if (access == NamedMutexAccess::CreatorOnly)
        return "the mutex admits only the user that made it";
    if (!openToAll)
        return "not every user may read and write it";
    return {};
}

std::string ownerOf(uid_t uid) {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    const std::string id = "uid " + std::to_string(uid);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return id;
    return "user " + std::string(found->pw_name) + " (" + id + ")";
}

// Renames what lies at path to a name no lock file has ('~' is always escaped in them).
bool moveAside(const std::string& path) {
    unsigned char random[8] = {};
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
        const auto stamp =
            static_cast<unsigned long>(::clock()) ^ static_cast<unsigned>(::getpid());
        std::memcpy(random, &stamp, sizeof stamp < sizeof random ? sizeof stamp : sizeof random);
    }
    std::string aside = path + "~moved-";
    for (unsigned char byte : random) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        aside += hex;
    }
    return ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0 ||
           errno == ENOENT;
}

} // namespace

void setFailure(NamedMutexFile::Failure& failure, int error, std::string reason) {
    failure.error = error;
    failure.reason = reason.empty() ? std::strerror(error) : std::move(reason);
}

int openLockFile(const std::string& path, bool create, NamedMutexAccess access,
                 NamedMutexFile::Failure& failure) {
    const mode_t mode = modeOf(access);
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (create) {
            const int made = openRetrying(path, kOpenFlags | O_CREAT | O_EXCL, mode);
            if (made >= 0) {
                ::fchmod(made, mode); // not narrowed by the umask
                return made;
            }
            if (errno != EEXIST) {
                setFailure(failure, errno);
                return -1;
            }
        }
        struct stat st {};
        std::string why;
        const int fd = openRetrying(path, kOpenFlags, 0);
        if (fd >= 0) {
            if (::fstat(fd, &st) != 0) {
                setFailure(failure, errno);
                ::close(fd);
                return -1;
            }
            why = refusal(st, access);
            if (why.empty()) {
                if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != mode)
                    ::fchmod(fd, mode);
                return fd;
            }
            ::close(fd);
        } else {
            const int error = errno;
            const bool squatted = error == ELOOP || error == EISDIR || error == ENXIO ||
                                  error == EACCES || error == EPERM;
            if (error == ENOENT && create)
                continue; // removed meanwhile: make it
            if (!squatted) {
                setFailure(failure, error);
                return -1;
            }
            if (::lstat(path.c_str(), &st) != 0) {
                if (errno == ENOENT && create)
                    continue;
                setFailure(failure, error);
                return -1;
            }
            why = refusal(st, access);
            if (why.empty())
                why = "this user may not open it";
        }
        if (create && ::geteuid() == 0 && moveAside(path))
            continue;
        setFailure(failure, EACCES,
                   std::string("it is ") + kindOf(st.st_mode) + " of " + ownerOf(st.st_uid) +
                       ", which this mutex does not use (" + why + "); remove it" +
                       (create ? ", or run the program as root, which moves it aside" : ""));
        return -1;
    }
    setFailure(failure, EBUSY,
               "something else was put at its name again while it was made; try again");
    return -1;
}

} // namespace platform
