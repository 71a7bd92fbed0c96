/*
 * Lists folders and copies regular files through descriptors. An OpenFolder holds a folder's
 * descriptor: its entries are checked with fstatat relative to it, and its children are opened
 * with openat from it, so each step of a walk stays inside the folder opened before. A copy goes
 * through openRegularFile, which checks the type by name and again on the opened descriptor. It
 * then goes through copyOpenedFile, which streams the bytes and always closes the source.
 * makeFolders creates a path one component at a time.
 */
#include "standins/wintools/file_tree.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wintools {

namespace {

// Opens the regular file of that name inside the folder to read: its type is looked at before
// it is opened (opening a FIFO waits for a writer, opening a device may act on it), and again
// on what was opened, which is opened without waiting. -1 with errno set (EINVAL: not a regular
// file).
int openRegularFile(int folder, const std::string& name, bool followLink) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    const int in = ::openat(folder, name.c_str(),
                            O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (in < 0)
        return -1;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        errno = EINVAL;
        return -1;
    }
    return in;
}

// Copies what the descriptor reads to target (made or truncated, never through a link) and
// closes it.
bool copyOpenedFile(int in, const std::string& target) {
    if (in < 0)
        return false;
    const int out =
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
        // errno is saved around close so the caller still sees why the target could not be opened.
        const int error = errno;
        ::close(in);
        errno = error;
        return false;
    }
    char buffer[65536];
    bool good = true;
    for (;;) {
        const ssize_t count = ::read(in, buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            good = false;
            break;
        }
        // write may take fewer bytes than asked, so the loop goes on from where it stopped until
        // the whole block is written.
        for (ssize_t done = 0; done < count;) {
            const ssize_t written = ::write(out, buffer + done, static_cast<size_t>(count - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0) {
                good = false;
                break;
            }
            done += written;
        }
        if (!good)
            break;
    }
    // The read or write error is kept across both closes. A failing close of the target also
    // counts as a failed copy, since close can report an earlier write error.
    const int error = errno;
    ::close(in);
    if (::close(out) != 0)
        good = false;
    errno = error;
    return good;
}

} // namespace

OpenFolder::OpenFolder(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), path_(path) {}

// Without an open parent no call is made and the folder stays closed, but its path is still built.
OpenFolder::OpenFolder(const OpenFolder& parent, const std::string& name)
    : fd_(parent.fd_ < 0 ? -1
                         : ::openat(parent.fd_, name.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
      path_(parent.path_ + "/" + name) {}

OpenFolder::~OpenFolder() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::vector<TreeEntry> OpenFolder::entries(bool* readable) const {
    std::vector<TreeEntry> entries;
    // A duplicate is listed because closedir closes the descriptor fdopendir took, and fd_ must
    // stay open for fstatat and later calls.
    const int listed = fd_ < 0 ? -1 : ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (dir == nullptr && listed >= 0)
        ::close(listed);
    if (readable != nullptr)
        *readable = dir != nullptr;
    if (dir == nullptr)
        return entries;
    ::rewinddir(dir);
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // An entry that is gone or unreadable between readdir and fstatat is left out. A link is
        // reported as a link, not as what it points to.
        if (::fstatat(fd_, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        entries.push_back(
            {path_ + "/" + name, S_ISDIR(st.st_mode), S_ISLNK(st.st_mode), S_ISREG(st.st_mode)});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const TreeEntry& a, const TreeEntry& b) {
        return ::strcasecmp(a.path.c_str(), b.path.c_str()) < 0;
    });
    return entries;
}

bool OpenFolder::copyFile(const std::string& name, const std::string& target) const {
    return copyOpenedFile(openRegularFile(fd_, name, false), target);
}

bool copyRegularFile(const std::string& source, const std::string& target) {
    return copyOpenedFile(openRegularFile(AT_FDCWD, source, true), target);
}

bool makeFolders(const std::string& folder) {
    // The search starts at 1 so a leading slash does not give an empty part: "/a/b" creates "/a"
    // then "/a/b", and a part that already exists is accepted.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

} // namespace wintools
