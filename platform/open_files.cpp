/*
 * Answers questions about open files by reading the symbolic links under /proc. A handle is first
 * reduced to the POSIX descriptor held by the StreamObject it wraps. Then /proc/self/fd/N, or
 * /proc/<pid>/fd/N for other processes, is read to learn what that descriptor points at. A link
 * target that does not start with "/" names no file, so it is reported as having no path. Every
 * path returned goes through nativeToWindowsPath, so callers see paths inside drive C's folder in
 * Windows form.
 */
#include "platform/open_files.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/path_map.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The link's text, or empty with errno set.
std::string readLink(const std::string& path) {
    // readlink neither terminates the text nor reports truncation, so the string is sized first
    // and then cut to the byte count returned.
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0)
        return std::string();
    target.resize(static_cast<std::size_t>(length));
    return target;
}

int descriptorOf(HANDLE file) {
    const auto stream = platform::objectOf<platform::StreamObject>(file);
    // Anything objectOf does not find as a stream object gives -1, which callers turn into
    // ERROR_INVALID_HANDLE.
    return stream ? stream->descriptor() : -1;
}

std::vector<DWORD> processIds() {
    std::vector<DWORD> ids;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return ids;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        // Only names made entirely of digits count: "123" leaves end at the terminator, while
        // "self" leaves end at the start and "12a" stops at 'a', so those two are skipped.
        const unsigned long id = std::strtoul(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == 0)
            ids.push_back(static_cast<DWORD>(id));
    }
    ::closedir(proc);
    // readdir returns entries in no set order, so sorting gives the ascending id order that
    // openFilesOfAllProcesses promises.
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

DWORD GetFileType(HANDLE file) {
    const int fd = descriptorOf(file);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return FILE_TYPE_DISK;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return FILE_TYPE_CHAR;
    // Anything that is not a file, folder or device, such as a FIFO or a socket, is reported as a
    // pipe.
    return FILE_TYPE_PIPE;
}

DWORD GetFinalPathNameByHandleW(HANDLE file, wchar_t* buffer, DWORD size, DWORD /*flags*/) {
    const int fd = descriptorOf(file);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const std::string target = readLink("/proc/self/fd/" + std::to_string(fd));
    // An empty target means readlink failed, and errno says why; a target that does not start with
    // "/" is not a file, so the handle counts as invalid.
    if (target.empty() || target[0] != '/') {
        SetLastError(target.empty() ? platform::errorFromErrno(errno) : ERROR_INVALID_HANDLE);
        return 0;
    }
    const std::wstring path = L"\\\\?\\" + platform::nativeToWindowsPath(target);
    // The size must leave room for the terminator: for a 10-character path, a size of 10 returns
    // 11 (the size needed), while a size of 11 copies the path and returns 10.
    if (buffer == nullptr || size <= path.size())
        return static_cast<DWORD>(path.size() + 1);
    std::wmemcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

namespace platform {

std::vector<ProcessFiles> openFilesOfAllProcesses() {
    std::vector<ProcessFiles> result;
    const DWORD self = static_cast<DWORD>(::getpid());
    for (const DWORD id : processIds()) {
        // The calling process is left out of the list.
        if (id == self)
            continue;
        const std::string base = "/proc/" + std::to_string(id);
        ProcessFiles process;
        process.pid = id;
        if (const std::string image = readLink(base + "/exe"); !image.empty())
            process.imagePath = nativeToWindowsPath(image);
        DIR* fds = ::opendir((base + "/fd").c_str());
        if (fds == nullptr) {
            // ENOENT means the process ended between the listing and this open; other errors, such
            // as EACCES, are kept on the entry so the caller sees why it has no files.
            if (errno == ENOENT)
                continue; // ended meanwhile
            process.error = errorFromErrno(errno);
            result.push_back(std::move(process));
            continue;
        }
        while (dirent* entry = ::readdir(fds)) {
            // Skips "." and "..", the only dot names in a descriptor folder.
            if (entry->d_name[0] == '.')
                continue;
            const std::string target = readLink(base + "/fd/" + entry->d_name);
            if (target.empty() || target[0] != '/')
                continue; // pipes, sockets, anonymous objects
            process.files.emplace_back(std::atoi(entry->d_name), nativeToWindowsPath(target));
        }
        ::closedir(fds);
        // The pairs sort by descriptor number first, so the files come in descriptor order.
        std::sort(process.files.begin(), process.files.end());
        result.push_back(std::move(process));
    }
    return result;
}

} // namespace platform
