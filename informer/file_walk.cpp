/*
 * Walks a folder tree depth first: listFilesBelow opens the top folder by path, and listBelow
 * reads each folder through its descriptor, sorts its files and subfolders by lowercased name, and
 * appends the files before descending into each subfolder. Every subfolder is reached with openat
 * relative to its parent's descriptor, so paths are only built for the output, never reopened.
 * Errors other than a vanished or replaced entry raise a vexception through unreadable.
 */
#include "informer/file_walk.h"

#include "platform/descriptor.h"
#include "platform/path_map.h"
#include "platform/text.h"
#include "runtime/vexception.h"
#include "runtime/vfilename.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace informer {
namespace {

using platform::Descriptor;

[[noreturn]] void unreadable(const std::wstring& folder, int error) {
    throw vexception(folder + L": " + platform::utf8ToWide(std::strerror(error)),
                     VPLACE(L"", "informer::listFilesBelow"));
}

std::wstring lowered(std::wstring name) {
    std::transform(name.begin(), name.end(), name.begin(), ::towlower);
    return name;
}

// Appends the files below the folder open as fd, shown as below `shown`.
void listBelow(const Descriptor& folder, const std::wstring& shown,
               std::vector<std::wstring>& out) {
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // listed and folder's own descriptor stays open for the fstatat and openat calls below.
    const int listed = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    DIR* entries = listed < 0 ? nullptr : ::fdopendir(listed);
    if (entries == nullptr) {
        // errno is saved before close, which could overwrite it with its own result.
        const int error = errno;
        if (listed >= 0)
            ::close(listed);
        unreadable(shown, error);
    }
    std::vector<std::wstring> files;
    std::vector<std::wstring> folders;
    while (const dirent* entry = ::readdir(entries)) {
        struct stat status;
        // AT_SYMLINK_NOFOLLOW makes fstatat describe a link itself, so links are dropped here; an
        // entry that vanished or cannot be examined is skipped silently rather than raising.
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0 ||
            ::fstatat(folder.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISLNK(status.st_mode))
            continue;
        (S_ISDIR(status.st_mode) ? folders : files).push_back(platform::utf8ToWide(entry->d_name));
    }
    ::closedir(entries);
    // Compares lowercased copies, so "a.txt" comes before "B.txt"; std::sort is not stable, so
    // names equal ignoring case keep no set order.
    const auto byName = [](const std::wstring& a, const std::wstring& b) {
        return lowered(a) < lowered(b);
    };
    std::sort(files.begin(), files.end(), byName);
    std::sort(folders.begin(), folders.end(), byName);
    for (const auto& name : files)
        out.push_back(VFileName::combine(shown, name));
    for (const auto& name : folders) {
        const std::wstring path = VFileName::combine(shown, name);
        // O_NOFOLLOW makes openat fail with ELOOP when the name became a link after the fstatat
        // above, so such an entry is skipped.
        const Descriptor sub(::openat(folder.get(), platform::wideToUtf8(name).c_str(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.get() >= 0)
            listBelow(sub, path, out);
        else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) // gone, or no folder now
            unreadable(path, errno);
    }
}

} // namespace

// The top folder is opened by path without O_NOFOLLOW, so a link given as the folder itself is
// followed; a missing path or a non-folder adds nothing.
void listFilesBelow(const std::wstring& folder, std::vector<std::wstring>& out) {
    const Descriptor top(
        ::open(platform::windowsToNativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (top.get() >= 0)
        listBelow(top, folder, out);
    else if (errno != ENOENT && errno != ENOTDIR)
        unreadable(folder, errno);
}

} // namespace informer
