/*
 * Names per-run entries as prefix, process id, a dash, random hex and suffix, and parses that form
 * back to find the process that made them. An entry counts as left over only when that process no
 * longer exists. Removal also needs the current user to own it and a non-blocking flock on it to
 * succeed, so an entry still locked by a live run in another pid namespace stays.
 */
#include "platform/run_leftovers.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The process id a run entry's name carries; 0 when the name is not of that form.
pid_t processOfName(const std::string& name, const std::string& prefix, const std::string& suffix) {
    if (name.size() <= prefix.size() + suffix.size() ||
        name.compare(0, prefix.size(), prefix) != 0 || !endsWith(name, suffix))
        return 0;
    const std::string middle =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const size_t dash = middle.find('-');
    // With prefix "run-" and suffix ".tmp", "run-1234-00ab12cd.tmp" leaves "1234-00ab12cd", the
    // dash at 4, and pid 1234. The decimal part is 1 to 10 digits and the rest must be lowercase
    // hex.
    if (dash == 0 || dash == std::string::npos || dash > 10 || dash + 1 == middle.size() ||
        middle.find_first_not_of("0123456789abcdef", dash + 1) != std::string::npos)
        return 0;
    pid_t pid = 0;
    for (size_t i = 0; i < dash; ++i) {
        if (middle[i] < '0' || middle[i] > '9')
            return 0;
        pid = pid * 10 + (middle[i] - '0');
    }
    return pid;
}

// Removes the plain entries of the folder open at fd (not the folders within it).
void removeFolderFiles(int fd) {
    // A duplicate is needed because closedir closes the descriptor fdopendir took, while the
    // caller keeps fd.
    const int listed = ::dup(fd);
    if (listed < 0)
        return;
    DIR* folder = ::fdopendir(listed);
    if (folder == nullptr) {
        ::close(listed);
        return;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        // Flags 0 make unlinkat fail on a subfolder, which stays with its contents.
        if (name != "." && name != "..")
            ::unlinkat(fd, name.c_str(), 0);
    }
    ::closedir(folder);
}

} // namespace

std::string runEntryName(const std::string& prefix, const std::string& suffix) {
    // One generator per thread, seeded once. Its low 32 bits print as eight hex digits after the
    // pid.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char number[32];
    std::snprintf(number, sizeof number, "%d-%08llx", static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFull));
    return prefix + number + suffix;
}

bool runEntryProcessEnded(const std::string& name, const std::string& prefix,
                          const std::string& suffix) {
    const pid_t pid = processOfName(name, prefix, suffix);
    // Signal 0 only checks existence. EPERM means the process exists under another user, so only
    // ESRCH counts as ended.
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

void removeRunLeftovers(const std::string& folder, const std::string& prefix,
                        const std::string& suffix) {
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return;
    removeRunLeftovers(folderFd, prefix, suffix);
    ::close(folderFd);
}

void removeRunLeftovers(int folderFd, const std::string& prefix, const std::string& suffix) {
    // Lists through a fresh descriptor of the same folder, so closedir does not close folderFd.
    const int listed = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listed < 0 ? nullptr : ::fdopendir(listed);
    if (entries == nullptr) {
        if (listed >= 0)
            ::close(listed);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (!runEntryProcessEnded(name, prefix, suffix))
            continue;
        struct stat st;
        if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            st.st_uid != ::geteuid() || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
            continue;
        const bool isFolder = S_ISDIR(st.st_mode);
        // O_NOFOLLOW makes the open fail if the name became a symlink after fstatat, and
        // O_NONBLOCK keeps it from waiting if it became a FIFO.
        const int fd = ::openat(folderFd, name.c_str(),
                                (isFolder ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK) |
                                    O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A lock already held means a run still uses the entry, and the entry is skipped.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (isFolder)
                removeFolderFiles(fd);
            ::unlinkat(folderFd, name.c_str(), isFolder ? AT_REMOVEDIR : 0);
        }
        ::close(fd);
    }
    ::closedir(entries);
}

} // namespace platform
