/*
 * Wraps FindFirstFileW and FindNextFileW, keeping the current entry in data and zeroing it
 * whenever a search ends or fails. listFiles runs two searches per folder: one with the mask for
 * files and one over all entries for subfolders. It then recurses into the subfolders while depth
 * allows.
 */
#include "runtime/vfile_finder.h"

#include "platform/errors.h"
#include "runtime/vexception.h"
#include "runtime/vfilename.h"

#include <cstring>
#include <cwchar>

bool VFileFinder::first(const std::wstring& pattern) {
    close();
    handle = FindFirstFileW(VFileName::toLongPath(pattern).c_str(), &data);
    if (handle != INVALID_HANDLE_VALUE)
        return true;
    const DWORD code = GetLastError();
    // Zeroed so fileName and isDirectory show an empty entry after a failed start.
    std::memset(&data, 0, sizeof data);
    // A missing folder counts as no match, the same as an empty one.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return false;
    throwOsError((L"FindFirstFile(" + pattern + L")").c_str(), code,
                 VPLACE(L"", "VFileFinder::first"));
}

bool VFileFinder::next() {
    // No search is open, for example after first returned false.
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    if (FindNextFileW(handle, &data))
        return true;
    const DWORD code = GetLastError();
    if (code == ERROR_NO_MORE_FILES) {
        std::memset(&data, 0, sizeof data);
        return false;
    }
    throwOsError(L"FindNextFile", code, VPLACE(L"", "VFileFinder::next"));
}

void VFileFinder::close() {
    if (handle != INVALID_HANDLE_VALUE)
        FindClose(handle);
    handle = INVALID_HANDLE_VALUE;
    std::memset(&data, 0, sizeof data);
}

bool VFileFinder::isDots() const {
    // wcsstr looks for the entry name inside "..", so "", "." and ".." match and any longer name
    // does not.
    return std::wcsstr(L"..", data.cFileName) != nullptr;
}

void listFiles(const std::wstring& dir, const std::wstring& mask, std::vector<std::wstring>& out,
               int depth) {
    VFileFinder files;
    for (bool found = files.first(VFileName::combine(dir, mask)); found; found = files.next())
        if (!files.isDots() && !files.isDirectory())
            out.push_back(VFileName::combine(dir, files.fileName()));
    // The file search is closed before the recursion starts, so each level holds at most one open
    // search handle.
    files.close();
    if (depth == 0)
        return;
    VFileFinder folders;
    // Subfolders are found with *.* rather than the mask, so folders whose names do not match the
    // mask are still entered.
    for (bool found = folders.first(VFileName::combine(dir, L"*.*")); found; found = folders.next())
        if (!folders.isDots() && folders.isDirectory())
            listFiles(VFileName::combine(dir, folders.fileName()), mask, out,
                      depth > 0 ? depth - 1 : depth);
}
