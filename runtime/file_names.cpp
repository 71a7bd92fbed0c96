/*
 * Builds unique names for entries moved aside and reads attributes and sizes, raising through
 * RunTime::throwError or throwOsError. makeUniqueName joins folder and subPath into a long path,
 * tries GUID-based names, and uses getAttributes to accept the first name that does not exist.
 */
#include "runtime/file_names.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "runtime/format.h"
#include "runtime/long_path.h"
#include "runtime/run_time_errors.h"
#include "runtime/run_time_utils.h"
#include "runtime/vexception.h"
#include "runtime/vfilename.h"

std::wstring withTrailingBackslash(const std::wstring& folder) {
    return !folder.empty() && folder.back() == L'\\' ? folder : folder + L'\\';
}

DWORD getAttributes(const std::wstring& folder, const std::wstring& name) {
    const std::wstring path = RunTime::makeLongPath(folder, name);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return attributes;
    const DWORD code = GetLastError();
    // ERROR_INVALID_NAME also counts as absent, so a malformed candidate reads as free rather than
    // raising.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME)
        return INVALID_FILE_ATTRIBUTES;
    RunTime::throwError(L"Unable to get file (%s) attributes", code,
                        RunTime::stripLongPathPrefix(path).c_str());
}

std::wstring trimTrailingSeparators(const std::wstring& text) {
    return text.empty() ? text : text.substr(0, RunTime::trimmedPathLength(text));
}

std::wstring makeUniqueName(const std::wstring& folder, const std::wstring& subPath,
                            const std::wstring& prefix, int attempts) {
    const std::wstring base = withTrailingBackslash(RunTime::makeLongPath(folder, subPath));
    const std::wstring lead = prefix.empty() ? L"" : trimTrailingSeparators(prefix) + L"-";
    // std::max makes a zero or negative attempts still try once; for example, attempts 100 gives
    // up to 100 GUIDs before the raise.
    for (int attempt = 0; attempt < std::max(attempts, 1); ++attempt) {
        const std::wstring candidate = base + L"{" + lead + RunTime::createGuid(false) + L"}";
        // The folder argument is empty because candidate is already the whole long path.
        if (getAttributes(L"", candidate) == INVALID_FILE_ATTRIBUTES)
            return candidate;
    }
    RunTime::throwError(L"Unable to create temporary name in (%s)", 0,
                        RunTime::stripLongPathPrefix(base).c_str());
}

std::uint64_t fileSize(const std::wstring& path) {
    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW(VFileName::toLongPath(path).c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        throwOsError((L"Get file size for file " + path).c_str(), GetLastError(),
                     VPLACE(L"", "fileSize"));
    FindClose(search);
    // The high and low 32-bit halves combine; for example, high 1 and low 5 give 4294967301 bytes.
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) + data.nFileSizeLow;
}
