/*
 * Returns the path of a shell special folder, asking the shell to create it when create is true.
 */
#include "runtime/well_known_path.h"

#include "runtime/vexception.h"

std::wstring getWellKnownPath(int csidl, bool create) {
    // A zero-filled buffer of MAX_PATH + 1 characters receives the folder path.
    wchar_t buffer[MAX_PATH + 1] = {};
    if (!SHGetSpecialFolderPathW(nullptr, buffer, csidl, create ? TRUE : FALSE))
        throw vexception(L"SHGetSpecialFolderPath failed for index " + std::to_wstring(csidl),
                         VPLACE(L"", "getWellKnownPath"));
    return buffer;
}
