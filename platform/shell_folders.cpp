/*
 * Resolves two special folders to native paths, from environment variables or the password
 * database, and can make them before returning them in Windows form; GetShortPathNameW only checks
 * that a path exists and hands it back unchanged. folderOf chooses the native path, makeFolders
 * makes each prefix of it in turn, and SHGetSpecialFolderPathW trims trailing slashes, converts
 * the path and keeps it within MAX_PATH.
 */
#include "platform/shell_folders.h"

#include "platform/errors.h"
#include "platform/path_map.h"
#include "platform/text.h"

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string userHome() {
    // sysconf may give -1 when there is no fixed limit; 16384 bytes are used then, and any failed
    // lookup or empty home gives an empty string.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || *found->pw_dir == 0)
        return std::string();
    return found->pw_dir;
}

std::string folderOf(int csidl) {
    if (csidl == CSIDL_SYSTEM) {
        const char* configured = std::getenv("TOVIX_SYSTEM_DIR");
        return configured != nullptr && *configured != 0 ? configured : "/usr/lib/tovix/system";
    }
    if (csidl == CSIDL_LOCAL_APPDATA) {
        const char* configured = std::getenv("TOVIX_LOCAL_APPDATA");
        if (configured != nullptr && *configured != 0)
            return configured;
        const std::string home = userHome();
        // An unknown home stays empty, so the caller fails with ERROR_FILE_NOT_FOUND instead of
        // making "/.local/share".
        return home.empty() ? home : home + "/.local/share";
    }
    return std::string();
}

bool makeFolders(const std::string& path) {
    // The search starts at 1 so the leading "/" gives no empty prefix; "/a/b" makes "/a", then
    // "/a/b" once find gives npos; an existing folder counts as made.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

} // namespace

BOOL SHGetSpecialFolderPathW(void* /*owner*/, wchar_t* path, int csidl, BOOL create) {
    std::string native = folderOf(csidl);
    // A lone "/" is kept; "/x//" becomes "/x".
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    if (native.empty() || path == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (create && !makeFolders(native)) {
        platform::setLastErrorFromErrno(errno, native.c_str());
        return FALSE;
    }
    const std::wstring windows = platform::nativeToWindowsPath(native);
    // The buffer holds MAX_PATH characters with the terminator, so the text must be shorter.
    if (windows.size() >= MAX_PATH) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::wmemcpy(path, windows.c_str(), windows.size() + 1);
    return TRUE;
}

DWORD GetShortPathNameW(const wchar_t* longPath, wchar_t* shortPath, DWORD size) {
    if (longPath == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string native = platform::windowsToNativePath(longPath);
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0) {
        platform::setLastErrorFromErrno(errno, native.c_str());
        return 0;
    }
    const std::wstring path = longPath;
    // Too small returns the length with the terminator: for 10 characters, size 10 gives 11, while
    // size 11 copies and returns 10.
    if (shortPath == nullptr || size <= path.size())
        return static_cast<DWORD>(path.size() + 1);
    std::wmemcpy(shortPath, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}
