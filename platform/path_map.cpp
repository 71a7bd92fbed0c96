/*
 * Converts between Windows-form and native paths by mapping drive letters to folders. driveRoot
 * reads TOVIX_DRIVE_<letter>, or falls back to a default, and conversions in both directions go
 * through it, with UTF-8 on the native side. Only drive C is mapped back by nativeToWindowsPath,
 * so paths on other drives come back in native form. GetCurrentDirectoryW reports the current
 * folder through nativeToWindowsPath.
 */
#include "platform/path_map.h"

#include "platform/errors.h"
#include "platform/text.h"

#include <cerrno>
#include <unistd.h>

#include <cstdlib>
#include <cwctype>

namespace platform {
namespace {

std::string driveRoot(wchar_t letter) {
    const char upper = static_cast<char>(std::towupper(letter));
    const std::string variable = std::string("TOVIX_DRIVE_") + upper;
    const char* value = std::getenv(variable.c_str());
    std::string root =
        value != nullptr && *value != 0
            ? value
            : (upper == 'C' ? "/" : std::string("/mnt/") + static_cast<char>(upper + 32));
    // Trailing slashes are trimmed, except for the root itself: "/srv/c//" becomes "/srv/c", and
    // "/" stays as it is.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

} // namespace

std::string windowsToNativePath(const std::wstring& path) {
    std::wstring p = path.rfind(L"\\\\?\\", 0) == 0 ? path.substr(4) : path;
    if (!p.empty() && p[0] == L'/')
        return wideToUtf8(p);
    std::string native;
    if (p.size() >= 2 && p[1] == L':' && std::iswalpha(p[0])) {
        native = driveRoot(p[0]);
        p.erase(0, 2);
        // A root of "/" is cleared so that "C:\a" becomes "/a", not "//a".
        if (native == "/")
            native.clear();
        // A drive-relative path gets a separator: "D:x" with the default root gives "/mnt/d/x",
        // and a bare "D:" gives "/mnt/d/".
        if (p.empty() || (p[0] != L'\\' && p[0] != L'/'))
            p.insert(p.begin(), L'/');
    }
    for (auto& c : p)
        if (c == L'\\')
            c = L'/';
    native += wideToUtf8(p);
    return native;
}

std::wstring nativeToWindowsPath(const std::string& path) {
    const std::string root = driveRoot(L'C');
    std::string rest;
    // With a root of "/", every absolute path is on drive C, so "/etc/hosts" gives "C:\etc\hosts";
    // otherwise the root must end at a component boundary, so a root of "/srv/c" takes "/srv/c/x"
    // but not "/srv/cx".
    if (root == "/" && !path.empty() && path[0] == '/')
        rest = path;
    else if (path.rfind(root, 0) == 0 && (path.size() == root.size() || path[root.size()] == '/'))
        rest = path.substr(root.size());
    else
        return utf8ToWide(path);
    // The root itself maps to "C:\".
    std::wstring windows = L"C:" + utf8ToWide(rest.empty() ? "/" : rest);
    for (auto& c : windows)
        if (c == L'/')
            c = L'\\';
    return windows;
}

} // namespace platform

DWORD GetCurrentDirectoryW(DWORD size, wchar_t* buffer) {
    std::string native(4096, '\0');
    // getcwd fails with ERANGE when the buffer is too short, so the buffer is doubled and the call
    // retried; any other error ends the call.
    while (::getcwd(native.data(), native.size()) == nullptr) {
        if (errno != ERANGE) {
            platform::setLastErrorFromErrno(errno);
            return 0;
        }
        native.resize(native.size() * 2);
    }
    // getcwd terminates the text inside the buffer, so the string is cut at that terminator.
    native.resize(native.find('\0'));
    const std::wstring path = platform::nativeToWindowsPath(native);
    // For a 10-character path, a size of 10 returns 11 (the size needed), while a size of 11
    // stores the path and returns 10.
    if (path.size() + 1 > size)
        return static_cast<DWORD>(path.size() + 1);
    path.copy(buffer, path.size());
    buffer[path.size()] = L'\0';
    return static_cast<DWORD>(path.size());
}
