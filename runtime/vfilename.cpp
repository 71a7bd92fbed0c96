/*
 * Implements path operations with the Windows path functions. On Windows 8 or later, combine and
 * removeFileSpec call the long-path-aware PathAllocCombine and PathCchRemoveFileSpec, looked up by
 * name in the path library. On older systems they fall back to the MAX_PATH-bound shell functions
 * or to string handling. Paths are put in the "\\?\" form on the way in and the prefix is stripped
 * from results. normalize, toLongPath and removeLongPathPrefix are the shared helpers the other
 * operations build on.
 */
#include "runtime/vfilename.h"

#include "platform/com_error.h"
#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/local_memory.h"
#include "platform/shell_path.h"
#include "runtime/format.h"
#include "runtime/long_path.h"
#include "runtime/os_version.h"
#include "runtime/text.h"
#include "runtime/vexception.h"
#include "runtime/vlibrary.h"

#include <vector>

namespace {

constexpr const wchar_t* kSlashes = L"\\/";
constexpr const wchar_t* kPathLibrary = L"api-ms-win-core-path-l1-1-0.dll";

using PathAllocCombineFunction = HRESULT (*)(const wchar_t*, const wchar_t*, ULONG, wchar_t**);
using PathCchRemoveFileSpecFunction = HRESULT (*)(wchar_t*, std::size_t);

// A function of the path library, which stays loaded for the rest of the process.
template <typename Function> Function pathLibraryFunction(const wchar_t* name) {
    VLibrary library(kPathLibrary);
    auto function = reinterpret_cast<Function>(library.getProcAddress(name));
    // detach keeps the module loaded after library leaves scope, so the returned function pointer
    // stays valid.
    library.detach();
    return function;
}

bool isWindows8OrLater() {
    return OsVersion::instance().isWindows8OrLater();
}

// A copy of the path in a buffer of its length plus one character, for the functions that
// change their argument in place.
std::vector<wchar_t> writableCopy(const std::wstring& path) {
    // The terminator is added so the in-place functions can treat the buffer as a C string; they
    // only shorten the text.
    std::vector<wchar_t> buffer(path.begin(), path.end());
    buffer.push_back(L'\0');
    return buffer;
}

} // namespace

std::wstring VFileName::combine(const std::wstring& dir, const std::wstring& file) {
    if (isWindows8OrLater()) {
        const auto pathAllocCombine =
            pathLibraryFunction<PathAllocCombineFunction>(L"PathAllocCombine");
        wchar_t* combined = nullptr;
        const HRESULT result =
            pathAllocCombine(toLongPath(dir).c_str(), removeLeadingSlashes(file).c_str(),
                             PATHCCH_ALLOW_LONG_PATHS, &combined);
        if (result != S_OK)
            throw vexception(format(L"PathAllocCombine(%s, %s) failed: error code 0x%lx",
                                    dir.c_str(), file.c_str(), static_cast<unsigned>(result)),
                             VPLACE(L"", "VFileName::combine"));
        // The function allocates combined itself; it is freed with LocalFree once the result has
        // been copied out.
        const std::wstring path = removeLongPathPrefix(combined);
        LocalFree(combined);
        return path;
    }
    // PathCombineW writes into a MAX_PATH buffer, so longer joins go through makeLongPath and
    // normalize instead.
    if (dir.size() + file.size() < MAX_PATH) {
        wchar_t buffer[MAX_PATH];
        if (PathCombineW(buffer, removeTrailingSlashes(dir).c_str(),
                         removeLeadingSlashes(file).c_str()) == nullptr)
            throw vexception(L"PathCombine failed for dir " + dir + L" and fileName " + file,
                             VPLACE(L"", "VFileName::combine"));
        return buffer;
    }
    return normalize(removeLongPathPrefix(RunTime::makeLongPath(dir, file)));
}

std::wstring VFileName::normalize(const std::wstring& path) {
    std::wstring rest = path;
    for (auto& c : rest)
        if (c == L'/')
            c = L'\\';
    std::wstring prefix;
    // A "\\?\" or "\\.\" prefix is set aside so its "?" or "." is not treated as a path component.
    if (rest.rfind(L"\\\\?\\", 0) == 0 || rest.rfind(L"\\\\.\\", 0) == 0) {
        prefix = rest.substr(0, 4);
        rest.erase(0, 4);
    }
    // Leading and trailing separators are recorded because splitting loses them; a lone "\" counts
    // only as leading, so it is not doubled.
    const bool leading = !rest.empty() && rest.front() == L'\\';
    const bool trailing = rest.size() > 1 && rest.back() == L'\\';
    std::vector<std::wstring> kept;
    for (const std::wstring& piece : split(rest, L"\\")) {
        if (piece == L".")
            continue;
        // A ".." removes the previous kept piece unless that piece is itself "..", so "a\..\..\b"
        // gives "..\b".
        if (piece == L".." && !kept.empty() && kept.back() != L"..")
            kept.pop_back();
        else
            kept.push_back(piece);
    }
    std::wstring joined;
    for (const auto& part : kept)
        joined += (joined.empty() ? L"" : L"\\") + part;
    return prefix + (leading ? L"\\" : L"") + joined + (trailing ? L"\\" : L"");
}

std::wstring VFileName::toLongPath(const std::wstring& path) {
    // Only drive paths ("X:...") get the prefix; UNC, relative and already-prefixed paths pass
    // through unchanged.
    if (path.size() < 2 || path[1] != L':')
        return path;
    // A bare "C:" becomes "\\?\C:\" so it names the root. Other drive paths are normalized first,
    // because "." and ".." are not resolved inside a "\\?\" path.
    return L"\\\\?\\" + (path.size() == 2 ? addTrailingSlash(path) : normalize(path));
}

std::wstring VFileName::removeFileSpec(const std::wstring& path) {
    if (isWindows8OrLater()) {
        const auto removeSpec =
            pathLibraryFunction<PathCchRemoveFileSpecFunction>(L"PathCchRemoveFileSpec");
        auto buffer = writableCopy(toLongPath(path));
        // The size passed includes the terminator, since the buffer length is given in characters.
        const HRESULT result = removeSpec(buffer.data(), buffer.size());
        // S_FALSE means there was nothing to remove and is not treated as an error.
        if (result != S_OK && result != S_FALSE)
            throw vexception(format(L"PathCchRemoveFileSpec(%s) failed: error code 0x%lx",
                                    path.c_str(), static_cast<unsigned>(result)),
                             VPLACE(L"", "VFileName::removeFileSpec"));
        return removeLongPathPrefix(buffer.data());
    }
    if (path.size() < MAX_PATH) {
        // The path is normalized first, so "/" separators and "." or ".." are resolved before the
        // last component is cut.
        auto buffer = writableCopy(normalize(path));
        PathRemoveFileSpecW(buffer.data());
        return buffer.data();
    }
    // Long paths on older systems are cut at the last "\" by hand.
    const auto last = path.rfind(L'\\');
    if (last == std::wstring::npos)
        return path;
    if (last + 1 == path.size())
        return path.find(L'\\') == last ? path : path.substr(0, last);
    return path.substr(0, last);
}

std::wstring VFileName::extension(const std::wstring& path) {
    return PathFindExtensionW(path.c_str());
}

std::wstring VFileName::fileName(const std::wstring& path) {
    return PathFindFileNameW(path.c_str());
}

bool VFileName::isRelative(const std::wstring& path) {
    return PathIsRelativeW(path.c_str()) != FALSE;
}

std::wstring VFileName::removeExtension(const std::wstring& path) {
    auto buffer = writableCopy(path);
    PathRemoveExtensionW(buffer.data());
    return buffer.data();
}

std::wstring VFileName::root(const std::wstring& path) {
    auto buffer = writableCopy(path);
    if (!PathStripToRootW(buffer.data()))
        throw vexception(L"PathStripToRoot failed for fileName=" + path,
                         VPLACE(L"", "VFileName::root"));
    return buffer.data();
}

std::wstring VFileName::expandEnvironmentStrings(const std::wstring& text) {
    // Called with no buffer, ExpandEnvironmentStringsW returns the size needed, including the
    // terminator; 0 means failure.
    const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (needed != 0) {
        std::vector<wchar_t> buffer(needed + 1);
        if (ExpandEnvironmentStringsW(text.c_str(), buffer.data(), needed) != 0)
            return buffer.data();
    }
    // Reached on either failure, with the last error of the call that failed.
    throwOsError(format(L"ExpandEnvironmentStrings(%s)", text.c_str()).c_str(), GetLastError(),
                 VPLACE(L"", "VFileName::expandEnvironmentStrings"));
}

std::wstring VFileName::removeLongPathPrefix(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\??\\", 0) == 0)
        return path.substr(4);
    return path;
}

std::wstring VFileName::removeLeadingSlashes(const std::wstring& path) {
    return trimLeft(path.c_str(), kSlashes);
}

std::wstring VFileName::removeTrailingSlashes(const std::wstring& path) {
    return trimRight(path, kSlashes);
}

std::wstring VFileName::addTrailingSlash(const std::wstring& path) {
    return !path.empty() && path.back() == L'\\' ? path : path + L'\\';
}
