/*
 * Wraps Win32 file and folder calls so that failures raise through throwOsError instead of
 * returning codes, and passes drive paths through VFileName::toLongPath first. fileExist tells a
 * not-found error apart from other errors. pathExists and VDirectory::createDirectory build on
 * fileExist, and createDirectory recurses up the parent chain so that makeDir creates each level,
 * outermost first.
 */
#include "runtime/file_helpers.h"

#include "platform/errors.h"
#include "platform/path_map.h"
#include "platform/shell_path.h"
#include "runtime/format.h"
#include "runtime/vexception.h"
#include "runtime/vfilename.h"

#include <vector>

bool fileExist(const std::wstring& path, bool* isDirectory) {
    const DWORD attributes = GetFileAttributesW(VFileName::toLongPath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (isDirectory != nullptr)
            *isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        return true;
    }
    // Both not-found codes mean absent: ERROR_PATH_NOT_FOUND comes back when a parent folder is
    // missing, not only the last component.
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return false;
    throwOsError((L"retrieves attributes for file or directory " + path).c_str(), code,
                 VPLACE(L"", "fileExist"));
}

bool pathExists(const std::wstring& path, bool* isFile) {
    if (path.empty()) {
        if (isFile != nullptr)
            *isFile = true;
        return false;
    }
    bool isDirectory = false;
    const bool exists = fileExist(path, &isDirectory);
    // A missing path is also reported as a file, so isFile is false only for an existing folder.
    if (isFile != nullptr)
        *isFile = !(exists && isDirectory);
    return exists;
}

DWORD getFileAttributes(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(VFileName::toLongPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        throwOsError(format(L"GetFileAttributes(%s)", path.c_str()).c_str(), GetLastError(),
                     VPLACE(L"", "getFileAttributes"));
    return attributes;
}

void setFileAttributes(const std::wstring& path, DWORD attributes) {
    if (!SetFileAttributesW(VFileName::toLongPath(path).c_str(), attributes))
        throwOsError(format(L"SetFileAttributes(%s)", path.c_str()).c_str(), GetLastError(),
                     VPLACE(L"", "setFileAttributes"));
}

std::wstring tempFileName(const std::wstring& prefix, const std::wstring& dir) {
    wchar_t buffer[MAX_PATH];
    // With unique 0, GetTempFileNameW creates the file itself, and a MAX_PATH buffer is the size
    // that call requires.
    if (GetTempFileNameW(dir.c_str(), prefix.c_str(), 0, buffer) == 0)
        throwOsError((L"GetTempFileName in " + dir).c_str(), GetLastError(),
                     VPLACE(L"", "tempFileName"));
    return buffer;
}

void makeDir(const std::wstring& path, SECURITY_ATTRIBUTES* security) {
    if (!CreateDirectoryW(VFileName::toLongPath(path).c_str(), security))
        throwOsError(format(L"CreateDirectory(%s)", path.c_str()).c_str(), GetLastError(),
                     VPLACE(L"", "makeDir"));
}

void VDirectory::createDirectory(const std::wstring& path, SECURITY_ATTRIBUTES* security) {
    // Trailing slashes are dropped so that fileExist and removeFileSpec see the folder itself
    // rather than an empty last component.
    const std::wstring folder = VFileName::removeTrailingSlashes(path);
    if (folder.empty())
        throw ArgumentException(L"Unable to create directory with wrong name",
                                VPLACE(L"", "VDirectory::createDirectory"));
    if (fileExist(folder))
        return;
    // A single relative component has no parent to create; a root is its own parent.
    const std::wstring parent = VFileName::removeFileSpec(folder);
    if (!parent.empty() && parent != folder)
        createDirectory(parent, security);
    makeDir(folder, security);
}

std::wstring VDirectory::current() {
    // The query with no buffer gives the length including the terminating null, and the buffer
    // gets one spare character. A zero from either call falls through to the raise.
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size != 0) {
        std::vector<wchar_t> buffer(size + 1);
        if (GetCurrentDirectoryW(size + 1, buffer.data()) != 0)
            return buffer.data();
    }
    throwOsError(L"get current directory", GetLastError(), VPLACE(L"", "VDirectory::current"));
}
