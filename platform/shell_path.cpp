/*
 * Implements shell path helpers on Windows-form strings, accepting "\" and "/" alike as
 * separators. rootLength measures the root of a path (extended prefix, UNC share, drive, or lone
 * separator), and canonicalize and removeFileSpec work only after it, so a root is never split or
 * climbed out of. combine joins a folder and a file, canonicalizes the result and holds it to
 * MAX_PATH; PathAllocCombine and PathCombineW differ only in where the text goes. The other
 * functions scan the raw string for a file name, extension or root.
 */
#include "platform/shell_path.h"

#include "platform/com_error.h"
#include "platform/errors.h"
#include "platform/local_memory.h"

#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace {

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool startsWithDrive(const std::wstring& p, std::size_t at = 0) {
    return p.size() >= at + 2 && std::iswalpha(static_cast<wint_t>(p[at])) && p[at + 1] == L':';
}

// "\\server\share" starting at at: the length up to the end of the share name.
std::size_t uncRootEnd(const std::wstring& p, std::size_t at) {
    // The server name, one separator, then the share name; for "\\srv\sh\x" from 2 this gives 8,
    // the root "\\srv\sh" without its trailing separator.
    std::size_t end = at;
    for (int part = 0; part < 2; ++part) {
        while (end < p.size() && !isSeparator(p[end]))
            ++end;
        if (part == 0 && end < p.size())
            ++end;
    }
    return end;
}

// The length of the root: "\\?\C:\", "\\?\UNC\server\share", "\\server\share", "C:\", "C:",
// "\"; 0 for a relative path.
std::size_t rootLength(const std::wstring& p) {
    if (p.rfind(L"\\\\?\\", 0) == 0 || p.rfind(L"\\??\\", 0) == 0) {
        if (p.size() >= 8 && (p.compare(4, 4, L"UNC\\") == 0 || p.compare(4, 4, L"unc\\") == 0))
            return uncRootEnd(p, 8);
        if (startsWithDrive(p, 4))
            return p.size() > 6 && isSeparator(p[6]) ? 7 : 6;
        return 4;
    }
    if (p.size() >= 2 && isSeparator(p[0]) && isSeparator(p[1]))
        return uncRootEnd(p, 2);
    // "C:\x" gives 3, the drive-relative "C:x" gives 2, "\x" gives 1.
    if (startsWithDrive(p))
        return p.size() > 2 && isSeparator(p[2]) ? 3 : 2;
    return !p.empty() && isSeparator(p[0]) ? 1 : 0;
}

std::wstring withBackslashes(std::wstring text) {
    for (auto& c : text)
        if (c == L'/')
            c = L'\\';
    return text;
}

// "." and ".." resolved (".." never climbs above a root; in a relative path a surplus ".." is
// kept), separators written as one "\", a trailing separator kept.
std::wstring canonicalize(const std::wstring& path) {
    const std::size_t rl = rootLength(path);
    const std::wstring root = withBackslashes(path.substr(0, rl));
    const std::wstring rest = path.substr(rl);
    const bool trailing = !rest.empty() && isSeparator(rest.back());
    std::vector<std::wstring> kept;
    std::size_t start = 0;
    // Using <= visits the last part even when it is empty, and empty parts are skipped, so doubled
    // separators collapse.
    while (start <= rest.size()) {
        std::size_t end = start;
        while (end < rest.size() && !isSeparator(rest[end]))
            ++end;
        const std::wstring part = rest.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == L".")
            continue;
        // In "..\a\..\.." the first ".." is kept, "a" is removed by the next, and the last is
        // kept, giving "..\..".
        if (part == L"..") {
            if (!kept.empty() && kept.back() != L"..")
                kept.pop_back();
            else if (root.empty())
                kept.push_back(part);
            continue;
        }
        kept.push_back(part);
    }
    std::wstring joined;
    for (const auto& part : kept)
        joined += (joined.empty() ? L"" : L"\\") + part;
    std::wstring result = root;
    // A bare drive "C:" gets no separator, so "C:x" stays drive-relative; "\\srv\sh" plus "x"
    // gives "\\srv\sh\x".
    if (!root.empty() && !joined.empty() && root.back() != L'\\' &&
        !(rl == 2 && startsWithDrive(root)))
        result += L'\\';
    result += joined;
    // A trailing separator is restored only past the root: "C:\a\..\" gives "C:\", not "C:\\".
    if (trailing && !joined.empty())
        result += L'\\';
    return result;
}

HRESULT combine(const wchar_t* dir, const wchar_t* file, ULONG flags, std::wstring& result) {
    if (dir == nullptr && file == nullptr)
        return E_INVALIDARG;
    const std::wstring d = dir != nullptr ? dir : L"";
    const std::wstring f = file != nullptr ? file : L"";
    std::wstring base;
    const std::size_t fileRoot = rootLength(f);
    // A file starting with "\" takes only the folder's root: "C:\w" and "\x" give "C:\\x", which
    // canonicalizes to "C:\x".
    if (fileRoot > 1)
        base = f; // a drive, UNC or prefixed path stands on its own
    else if (fileRoot == 1)
        base = d.substr(0, rootLength(d)) + f;
    else if (d.empty() || f.empty())
        base = d.empty() ? f : d;
    else
        base = d + L"\\" + f;
    result = canonicalize(base);
    if (result.size() >= MAX_PATH) {
        if ((flags & PATHCCH_ALLOW_LONG_PATHS) == 0)
            return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
        // With long paths allowed, only drive paths get the "\\?\" prefix; UNC and already
        // prefixed paths are left as they are.
        if (startsWithDrive(result))
            result = L"\\\\?\\" + result;
    }
    return S_OK;
}

HRESULT removeFileSpec(wchar_t* path) {
    const std::wstring p = path;
    const std::size_t rl = rootLength(p);
    if (p.size() <= rl)
        return S_FALSE;
    // "C:\a\b" is cut to "C:\a", and "C:\a" to "C:\", as the root's separator stays.
    std::size_t cut = p.size();
    while (cut > rl && !isSeparator(p[cut - 1]))
        --cut;
    // cut is now just after the last separator (or at the root); drop that separator too,
    // unless it is part of the root.
    if (cut > rl)
        --cut;
    path[cut] = L'\0';
    return S_OK;
}

} // namespace

HRESULT PathAllocCombine(const wchar_t* dir, const wchar_t* file, ULONG flags, wchar_t** result) {
    if (result == nullptr)
        return E_INVALIDARG;
    *result = nullptr;
    std::wstring combined;
    if (const HRESULT hr = combine(dir, file, flags, combined); hr != S_OK)
        return hr;
    // The buffer comes from LocalAlloc and passes to the caller; on any failure *result stays
    // null.
    auto* buffer =
        static_cast<wchar_t*>(LocalAlloc(LMEM_FIXED, (combined.size() + 1) * sizeof(wchar_t)));
    if (buffer == nullptr)
        return E_OUTOFMEMORY;
    combined.copy(buffer, combined.size());
    buffer[combined.size()] = L'\0';
    *result = buffer;
    return S_OK;
}

HRESULT PathCchRemoveFileSpec(wchar_t* path, std::size_t size) {
    // The text with its terminator must fit within size.
    if (path == nullptr || size == 0 || std::wcslen(path) >= size)
        return E_INVALIDARG;
    return removeFileSpec(path);
}

wchar_t* PathCombineW(wchar_t* buffer, const wchar_t* dir, const wchar_t* file) {
    if (buffer == nullptr)
        return nullptr;
    std::wstring combined;
    // Flags 0 make any result of MAX_PATH characters or more fail, leaving an empty buffer.
    if (combine(dir, file, 0, combined) != S_OK) {
        buffer[0] = L'\0';
        return nullptr;
    }
    combined.copy(buffer, combined.size());
    buffer[combined.size()] = L'\0';
    return buffer;
}

BOOL PathRemoveFileSpecW(wchar_t* path) {
    return path != nullptr && removeFileSpec(path) == S_OK ? TRUE : FALSE;
}

wchar_t* PathFindExtensionW(const wchar_t* path) {
    const wchar_t* name = PathFindFileNameW(path);
    const wchar_t* extension = nullptr;
    const wchar_t* p = name;
    // The last "." in the file name wins, but a later space or separator cancels it: "x.tar.gz"
    // gives ".gz", "a.b c" gives the terminator.
    for (; *p != L'\0'; ++p) {
        if (*p == L'.')
            extension = p;
        else if (*p == L' ' || isSeparator(*p))
            extension = nullptr;
    }
    return const_cast<wchar_t*>(extension != nullptr ? extension : p);
}

wchar_t* PathFindFileNameW(const wchar_t* path) {
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p != L'\0'; ++p) {
        // A separator or colon starts the name only when a non-separator follows: "C:\dir\" gives
        // "dir\", and "C:" stays "C:".
        if ((isSeparator(*p) || *p == L':') && p[1] != L'\0' && !isSeparator(p[1]))
            name = p + 1;
    }
    return const_cast<wchar_t*>(name);
}

BOOL PathIsRelativeW(const wchar_t* path) {
    if (path == nullptr || *path == L'\0')
        return TRUE;
    // path[1] is read only after path[0] is known not to be the terminator; "C:x" counts as not
    // relative.
    return isSeparator(path[0]) || path[1] == L':' ? FALSE : TRUE;
}

void PathRemoveExtensionW(wchar_t* path) {
    if (path != nullptr)
        *PathFindExtensionW(path) = L'\0';
}

BOOL PathStripToRootW(wchar_t* path) {
    if (path == nullptr)
        return FALSE;
    const std::size_t rl = rootLength(path);
    // A relative path has no root and is left as it is; "\\srv\sh\x" becomes "\\srv\sh".
    if (rl == 0)
        return FALSE;
    path[rl] = L'\0';
    return TRUE;
}
