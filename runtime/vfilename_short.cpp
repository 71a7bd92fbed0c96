// Short path names, for paths handed to programs that cannot take blanks.
#include "runtime/vfilename.h"

#include "platform/errors.h"
#include "platform/shell_folders.h"
#include "runtime/format.h"
#include "runtime/vexception.h"

#include <vector>

// Calls GetShortPathNameW twice: first with no buffer to learn the size it needs, terminator
// included, then into a buffer of that size. Every failure raises an OS error that names the path
// and carries the last error code.
std::wstring VFileName::shortFileName(const std::wstring& path) {
    const auto fail = [&path]() {
        throwOsError(format(L"GetShortPathName('%s')", path.c_str()).c_str(), GetLastError(),
                     VPLACE(L"", "VFileName::shortFileName"));
    };
    const DWORD needed = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (needed == 0)
        fail();
    std::vector<wchar_t> buffer(needed);
    const DWORD length = GetShortPathNameW(path.c_str(), buffer.data(), needed);
    // On success the second call returns the length without the terminator. A result not below the
    // buffer size is the larger size the API now asks for, so it is treated as a failure and not
    // retried.
    if (length == 0 || length >= needed)
        fail();
    return std::wstring(buffer.data(), length);
}

// Splits the path, with any long-path prefix removed, on either separator and drops empty parts.
// It then rebuilds the path one component at a time, shortening each prefix that exists. Example:
// "C:/Program Files/App/new.txt" starts from "C:\", then each of "Program Files", "App" and
// "new.txt" is combined and shortened in turn.
std::wstring VFileName::shortPath(const std::wstring& path) {
    const std::wstring rest = removeLongPathPrefix(path);
    // The size must be above 2 so that a bare "\\" is not taken for a network path. For
    // "\\server\share" the two backslashes are stripped before splitting, so "server" becomes the
    // first component and the prefix is put back when the result is built.
    const bool network = rest.size() > 2 && rest.compare(0, 2, L"\\\\") == 0;
    std::vector<std::wstring> components;
    std::wstring current;
    for (wchar_t c : network ? rest.substr(2) : rest) {
        if (c == L'\\' || c == L'/') {
            if (!current.empty())
                components.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        components.push_back(current);
    // An empty path, or one made only of separators, gives an empty result.
    if (components.empty())
        return std::wstring();
    // A path rooted without a drive ("/tmp/x") keeps its leading separator.
    const bool rooted = !network && (rest[0] == L'\\' || rest[0] == L'/');
    // A first component such as "C:" gets a trailing backslash, so the next component is joined
    // under the drive's root.
    const bool drive = components[0].size() == 2 && components[0][1] == L':';
    std::wstring result = (network  ? L"\\\\"
                           : rooted ? L"\\"
                                    : L"") +
                          components[0] + (drive ? L"\\" : L"");
    // The first component (drive, server or first name) is never shortened. Once a prefix is not
    // found, none of the later components can exist, so the inner loop appends all of them
    // unshortened. That loop leaves i at the size, which also ends the outer loop. Exceptions
    // other than these two pass to the caller.
    for (std::size_t i = 1; i < components.size(); ++i) {
        try {
            result = shortFileName(combine(result, components[i]));
        } catch (const VFileNotFoundException&) {
            for (; i < components.size(); ++i)
                result = combine(result, components[i]);
        } catch (const VPathNotFoundException&) {
            for (; i < components.size(); ++i)
                result = combine(result, components[i]);
        }
    }
    return result;
}
