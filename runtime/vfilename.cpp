#include "runtime/vfilename.h"

#include "platform/environment.h"
#include "platform/errors.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/vexception.h"

#include <vector>

namespace {

constexpr const wchar_t* kSlashes = L"\\/";

} // namespace

std::wstring VFileName::expandEnvironmentStrings(const std::wstring& text) {
    const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (needed != 0) {
        std::vector<wchar_t> buffer(needed + 1);
        if (ExpandEnvironmentStringsW(text.c_str(), buffer.data(), needed) != 0)
            return buffer.data();
    }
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
