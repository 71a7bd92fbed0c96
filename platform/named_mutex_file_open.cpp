#include "platform/named_mutex_file_open.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <string_view>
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

// What a lock file's name becomes when it is moved aside: "~moved-" and 16 hex digits.
constexpr std::string_view kMovedMark = "~moved-";
constexpr std::size_t kMovedSuffixLength = 16;

bool isMovedAsideName(std::string_view name, std::string_view lockName) {
    if (name.size() != lockName.size() + kMovedMark.size() + kMovedSuffixLength ||
        name.substr(0, lockName.size()) != lockName ||
        name.substr(lockName.size(), kMovedMark.size()) != kMovedMark)
        return false;
    for (const char c : name.substr(lockName.size() + kMovedMark.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Removes what earlier moves left of the lock file at path, except `kept`: one moved file per
// name stays to show what was found there last. Only names this code makes are touched, and a
// folder made at such a name is left alone (unlinkat without AT_REMOVEDIR).
void removeEarlierMoves(const std::string& path, std::string_view kept) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string_view lockName =
        std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* entries = ::fdopendir(fd);
    if (entries == nullptr) {
        ::close(fd);
        return;
    }
    std::vector<std::string> earlier;
    while (const dirent* entry = ::readdir(entries))
        if (entry->d_name != kept && isMovedAsideName(entry->d_name, lockName))
            earlier.emplace_back(entry->d_name);
    for (const std::string& name : earlier)
        ::unlinkat(fd, name.c_str(), 0);
    ::closedir(entries);
}

// Renames what lies at path to a name no lock file has ('~' is always escaped in them), and
// removes what earlier moves of that name left, so that they do not pile up.
bool moveAside(const std::string& path) {
    unsigned char random[kMovedSuffixLength / 2] = {};
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
        const auto stamp =
            static_cast<unsigned long>(::clock()) ^ static_cast<unsigned>(::getpid());
        std::memcpy(random, &stamp, sizeof stamp < sizeof random ? sizeof stamp : sizeof random);
    }
    std::string aside = path + std::string(kMovedMark);
    for (unsigned char byte : random) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        aside += hex;
    }
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0)
        return errno == ENOENT;
    removeEarlierMoves(path, std::string_view(aside).substr(aside.rfind('/') + 1));
    return true;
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
