/*
 * Builds "\\?\" absolute paths. makeLongPath chooses a base: a file starting with "\\" as it
 * stands, only the prefix for a drive file, else the long current folder, a dir starting with a
 * backslash as is, or the prefix plus the dir with its separators collapsed. The base is trimmed,
 * given one backslash, and appendFilePart adds the file part, dropping "." and removing a
 * component for "..". A final trim drops trailing separators, and a bare drive keeps its
 * backslash.
 */
#include "runtime/long_path.h"

#include "platform/errors.h"
#include "platform/path_map.h"
#include "runtime/run_time_errors.h"
#include "runtime/run_time_utils.h"

#include <vector>

namespace RunTime {
namespace {

const std::wstring kLongPrefix = L"\\\\?\\";

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

void cutToTrimmedLength(std::wstring& path) {
    path.resize(trimmedPathLength(path));
}

std::wstring collapseSeparators(const std::wstring& path) {
    std::wstring out;
    for (wchar_t c : path) {
        if (!isSeparator(c))
            out += c;
        else if (out.empty() || out.back() != L'\\')
            out += L'\\';
    }
    return out;
}

// Removes the last component of result for a ".." of the file part.
void removeLastComponent(std::wstring& result, const std::wstring& dir, const std::wstring& file) {
    // Searching from size-2 skips the trailing backslash: "\\?\C:\x\" finds index 6 and becomes
    // "\\?\C:\", while "\\?\C:\" finds index 3, which is at most 4, so ".." above a drive root
    // throws.
    const std::size_t slash =
        result.size() < 2 ? std::wstring::npos : result.find_last_of(L'\\', result.size() - 2);
    if (slash == std::wstring::npos || slash <= 4)
        throwError(L"Invalid input path (%s) + (%s)", 0, stripLongPathPrefix(dir).c_str(),
                   stripLongPathPrefix(file).c_str());
    result.resize(slash + 1);
}

void appendFilePart(std::wstring& result, const std::wstring& dir, const std::wstring& file) {
    const std::size_t n = file.size();
    bool componentStart = true;
    for (std::size_t i = 0; i < n;) {
        if (componentStart && file[i] == L'.') {
            if (i + 1 < n && isSeparator(file[i + 1])) {
                i += 2;
                continue;
            }
            if (i + 1 < n && file[i + 1] == L'.' && (i + 2 == n || isSeparator(file[i + 2]))) {
                removeLastComponent(result, dir, file);
                // Steps over the ".." and the separator after it, or only the two dots at the end.
                i += i + 2 < n ? 3 : 2;
                continue;
            }
        }
        if (isSeparator(file[i])) {
            while (i < n && isSeparator(file[i]))
                ++i;
            // Never doubles a backslash and adds none after the last component.
            if (i < n && result.back() != L'\\')
                result += L'\\';
            componentStart = true;
            continue;
        }
        result += file[i++];
        componentStart = false;
    }
}

} // namespace

std::wstring makeLongPath(const std::wstring& dir, const std::wstring& file) {
    // The console device names alone are returned unchanged, with no prefix.
    if (dir.empty() && (file.size() == 6 || file.size() == 7) &&
        (equalNoCase(file, L"CONOUT$") || equalNoCase(file, L"CONIN$")))
        return file;
    if (dir.empty() && file.empty())
        throwError(L"Empty input path", ERROR_INVALID_PARAMETER);

    std::wstring result;
    if (file.size() >= 2 && file[0] == L'\\' && file[1] == L'\\') {
        result = file;
    } else {
        if (file.size() >= 2 && file[1] == L':')
            result = kLongPrefix;
        else if (dir.empty())
            result = longCurrentDirectory();
        else if (dir[0] == L'\\')
            result = dir;
        else
            result = kLongPrefix + collapseSeparators(dir);
        cutToTrimmedLength(result);
        result += L'\\';
        appendFilePart(result, dir, file);
    }
    cutToTrimmedLength(result);
    // A trimmed "\\?\C:" has length 6; the backslash keeps it a drive root.
    if (result.size() == 6 && result[5] == L':')
        result += L'\\';
    return result;
}

std::size_t trimmedPathLength(const std::wstring& path) {
    std::size_t length = path.size();
    // "C:\a\.\" loses "\", ".", "\" in turn and becomes "C:\a"; the loop stops at length 1 and an
    // empty path still reports 1.
    while (length > 1) {
        if (path[length - 1] == L'\\')
            --length;
        else if (path[length - 1] == L'.' && length >= 3 && path[length - 2] == L'\\')
            --length; // the backslash before it goes next
        else
            break;
    }
    return length == 0 ? 1 : length;
}

std::wstring stripLongPathPrefix(const std::wstring& path) {
    return path.compare(0, 4, kLongPrefix) == 0 ? path.substr(4) : path;
}

std::wstring currentDirectory() {
    std::vector<wchar_t> buffer(256);
    for (;;) {
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0)
            throwError(L"Unable to get current directory", GetLastError());
        // When the buffer is too small the call returns the size it needs, which is at least the
        // buffer's, so a smaller length means the text fit.
        if (length < buffer.size()) {
            std::wstring path(buffer.data(), length);
            for (auto& c : path)
                if (c == L'/')
                    c = L'\\';
            return path;
        }
        buffer.resize(buffer.size() * 2 + 2);
    }
}

std::wstring longCurrentDirectory() {
    return kLongPrefix + currentDirectory();
}

} // namespace RunTime
