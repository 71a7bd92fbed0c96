#include "schemalift/machinery/durable_file.h"

#include "platform/own_files.h"
#include "platform/path_map.h"
#include "runtime/file_removal.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/vexception.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void raiseFileError(const char* what, const std::wstring& path, int error) {
    throw vexception(
        format(L"Cannot %S %s: %S", what, nativePathText(path).c_str(), std::strerror(error)),
        VPLACE(L"", "durableFile"));
}

// A descriptor closed when the holder ends.
class Descriptor {
public:
    Descriptor(const std::wstring& path, int flags, mode_t mode = 0)
        : fd_(::open(platform::windowsToNativePath(path).c_str(), flags | O_CLOEXEC, mode)) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void flushToDisk(const std::wstring& path, int flags) {
    Descriptor file(path, flags);
    if (file.get() < 0 || ::fsync(file.get()) != 0)
        raiseFileError("flush", path, errno);
}

std::wstring folderOf(const std::wstring& path) {
    const std::string native = platform::windowsToNativePath(path);
    const size_t slash = native.rfind('/');
    return wstr(slash == std::string::npos ? "."
                : slash == 0               ? "/"
                                           : native.substr(0, slash),
                CP_UTF8);
}

// The file made anew, private, never through a link (the folder may be one that other users
// can write): open for writing.
int createFreshFile(const std::wstring& path) {
    const int fd =
        platform::own_files::createFresh(platform::windowsToNativePath(path), 0600, O_WRONLY);
    if (fd < 0)
        raiseFileError("create", path, errno);
    return fd;
}

} // namespace

void createPrivateFile(const std::wstring& path) {
    const int fd = createFreshFile(path);
    if (fd >= 0)
        ::close(fd);
}

void flushFile(const std::wstring& path) {
    flushToDisk(path, O_RDONLY | O_NOFOLLOW);
}

void publishFile(const std::wstring& from, const std::wstring& to) {
    flushFile(from);
    if (::rename(platform::windowsToNativePath(from).c_str(),
                 platform::windowsToNativePath(to).c_str()) != 0)
        raiseFileError("rename", from, errno);
    flushToDisk(folderOf(to), O_RDONLY | O_DIRECTORY);
}

void writeFileDurably(const std::wstring& path, const std::string& bytes) {
    const std::wstring passing = path + L".new";
    const int fd = createFreshFile(passing);
    const bool written = platform::own_files::writeAll(fd, bytes);
    const int error = errno;
    ::close(fd);
    if (!written)
        raiseFileError("write", passing, error);
    publishFile(passing, path);
}
