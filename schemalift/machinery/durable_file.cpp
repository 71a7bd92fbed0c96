/*
 * Writes files so that they survive a crash either whole or not at all, inside folders held by
 * descriptor. holdNative walks up from a missing folder to an existing ancestor, then makes each
 * missing level inside the one held below it. A durable write creates a private <name>.new, writes
 * and flushes it, renames it over the name and then flushes the folder.
 */
#include "schemalift/machinery/durable_file.h"

#include "platform/own_files.h"
#include "platform/path_map.h"
#include "platform/text.h"
#include "runtime/file_removal.h"
#include "runtime/format.h"
#include "runtime/vexception.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void raiseFileError(const char* what, const std::string& path, int error) {
    throw vexception(format(L"Cannot %S %S: %S", what, path.c_str(), std::strerror(error)),
                     VPLACE(L"", "durableFile"));
}

std::string parentOf(const std::string& native) {
    const size_t slash = native.rfind('/');
    // "/srv/a" gives "/srv", "/srv" gives "/", "/" gives "/" and "a" gives ".". So "/" and "." are
    // their own parents, which ends the recursion below.
    return slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
}

// Holds the folder, making each missing one inside its held parent when make.
std::string holdNative(platform::HeldFolder& held, const std::string& native, bool make) {
    constexpr auto kLast = platform::HeldFolder::LastOwner::UserOrRoot;
    std::string refusal = held.open(native, kLast, make, 0755);
    // errno is read at once after the open. Only a folder that is missing (ENOENT) while make is
    // set leads on to creating it.
    if (refusal.empty() || !make || errno != ENOENT)
        return refusal;
    const std::string parentPath = parentOf(native);
    if (parentPath == native)
        return refusal;
    platform::HeldFolder parent;
    if (const std::string parentRefusal = holdNative(parent, parentPath, true);
        !parentRefusal.empty())
        return parentRefusal;
    // For "/srv/a/b" with neither a nor b present: /srv is held, a is made inside it, then b is
    // made inside a.
    return held.openWithin(parent, native.substr(native.rfind('/') + 1), kLast, true, 0755);
}

// The file made anew, private, never through a link: open for writing.
int createFreshFile(const platform::HeldFolder& folder, const std::string& name) {
    const int fd = folder.createFresh(name, 0600, O_WRONLY);
    if (fd < 0)
        raiseFileError("create", folder.pathOf(name), errno);
    return fd;
}

} // namespace

std::string tryHoldFolder(platform::HeldFolder& held, const std::wstring& folder, bool make) {
    std::string native = platform::windowsToNativePath(folder);
    // Stripping trailing slashes ("/srv/x//" becomes "/srv/x") keeps the last component from being
    // empty. A lone "/" is kept.
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    return holdNative(held, native, make);
}

platform::HeldFolder holdFolder(const std::wstring& folder, bool make) {
    platform::HeldFolder held;
    const std::string refusal = tryHoldFolder(held, folder, make);
    if (!refusal.empty())
        throw vexception(platform::utf8ToWide(refusal), VPLACE(L"", "holdFolder"));
    return held;
}

std::wstring folderOf(const std::wstring& file) {
    return platform::utf8ToWide(parentOf(platform::windowsToNativePath(file)));
}

std::string nameIn(const std::wstring& file) {
    const std::string native = platform::windowsToNativePath(file);
    // When there is no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the
    // name.
    return native.substr(native.rfind('/') + 1);
}

void createPrivateFile(const platform::HeldFolder& folder, const std::string& name) {
    ::close(createFreshFile(folder, name));
}

void flushFile(const platform::HeldFolder& folder, const std::string& name) {
    const int fd = folder.openFile(name, O_RDONLY);
    const bool flushed = fd >= 0 && ::fsync(fd) == 0;
    // errno is saved before close can change it. When the open failed, the error reported is the
    // open's.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!flushed)
        raiseFileError("flush", folder.pathOf(name), error);
}

void publishFile(const platform::HeldFolder& folder, const std::string& from,
                 const std::string& to) {
    // Flushing before the rename keeps the name from ever pointing at contents that are still only
    // in cache. Syncing the folder afterwards puts the rename itself on disk.
    flushFile(folder, from);
    if (!folder.rename(from, to))
        raiseFileError("rename", folder.pathOf(from), errno);
    if (!folder.sync())
        raiseFileError("flush", folder.path(), errno);
}

void writeFileDurably(const platform::HeldFolder& folder, const std::string& name,
                      const std::string& bytes) {
    const std::string passing = name + ".new";
    const int fd = createFreshFile(folder, passing);
    const bool written = platform::own_files::writeAll(fd, bytes);
    const int error = errno;
    ::close(fd);
    if (!written)
        raiseFileError("write", folder.pathOf(passing), error);
    publishFile(folder, passing, name);
}
