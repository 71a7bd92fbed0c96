#include "standins/wintools/file_tree.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wintools {

std::vector<TreeEntry> folderEntries(const std::string& folder, bool* readable) {
    std::vector<TreeEntry> entries;
    DIR* dir = ::opendir(folder.c_str());
    if (readable != nullptr)
        *readable = dir != nullptr;
    if (dir == nullptr)
        return entries;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        entries.push_back(
            {folder + "/" + name, S_ISDIR(st.st_mode), S_ISLNK(st.st_mode), S_ISREG(st.st_mode)});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const TreeEntry& a, const TreeEntry& b) {
        return ::strcasecmp(a.path.c_str(), b.path.c_str()) < 0;
    });
    return entries;
}

bool copyRegularFile(const std::string& source, const std::string& target, bool followSource) {
    // The type is checked before the file is opened (opening a FIFO waits for a writer, opening
    // a device may act on it), and again on what was opened, without waiting.
    struct stat st {};
    if ((followSource ? ::stat(source.c_str(), &st) : ::lstat(source.c_str(), &st)) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    const int in =
        ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followSource ? 0 : O_NOFOLLOW));
    if (in < 0)
        return false;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        errno = EINVAL;
        return false;
    }
    const int out =
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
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
    const int error = errno;
    ::close(in);
    if (::close(out) != 0)
        good = false;
    errno = error;
    return good;
}

bool makeFolders(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

} // namespace wintools
