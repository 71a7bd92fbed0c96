/*
 * Expands %NAME% references in Windows style from the process environment, converting names to
 * UTF-8 for lookup and values back to wide text. Unknown or empty names stay as written, percent
 * signs included.
 */
#include "platform/environment.h"

#include "platform/errors.h"
#include "platform/text.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

std::optional<std::string> variable(const std::string& name) {
    // The exact name is tried first; the scan below then matches names case-insensitively.
    if (const char* value = std::getenv(name.c_str()))
        return std::string(value);
    // Only the whole name before '=' matches, so PATH finds Path=... but not PATHEXT=....
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals != nullptr && static_cast<std::size_t>(equals - *entry) == name.size() &&
            ::strncasecmp(*entry, name.c_str(), name.size()) == 0)
            return std::string(equals + 1);
    }
    return std::nullopt;
}

} // namespace

DWORD ExpandEnvironmentStringsW(const wchar_t* text, wchar_t* buffer, DWORD size) {
    if (text == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::wstring source = text;
    std::wstring result;
    std::size_t pos = 0;
    while (pos < source.size()) {
        const std::size_t open = source.find(L'%', pos);
        const std::size_t close =
            open == std::wstring::npos ? std::wstring::npos : source.find(L'%', open + 1);
        if (close == std::wstring::npos) {
            result += source.substr(pos);
            break;
        }
        result += source.substr(pos, open - pos);
        const std::wstring name = source.substr(open + 1, close - open - 1);
        // An empty name, as in %%, is never looked up and is kept as written.
        const auto value = name.empty() ? std::nullopt : variable(platform::wideToUtf8(name));
        if (value) {
            result += platform::utf8ToWide(*value);
            pos = close + 1;
        } else {
            // For example, with A unset, %A%B% keeps %A and resumes at the second %, so %B% can
            // still expand.
            result += source.substr(open, close - open); // the closing % may open the next one
            pos = close;
        }
    }
    // The size counts the terminating null; a null or too small buffer gets nothing written and
    // the same size is returned, so a caller can allocate and call again.
    const DWORD needed = static_cast<DWORD>(result.size() + 1);
    if (buffer != nullptr && size >= needed) {
        result.copy(buffer, result.size());
        buffer[result.size()] = L'\0';
    }
    SetLastError(ERROR_SUCCESS);
    return needed;
}
