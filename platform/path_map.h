// The file-system boundary between Windows-form paths inside the programs and native paths.
// Drive C: is the folder in TOVIX_DRIVE_C (default "/"); another drive X: is TOVIX_DRIVE_X
// (default "/mnt/x"). The long-path prefix "\\?\" is stripped; a path that already starts
// with "/" passes through.
#pragma once

#include <string>

namespace platform {

std::string windowsToNativePath(const std::wstring& path);

// Paths read back from the system: inside drive C's folder they become "C:\..."; others keep
// their native form.
std::wstring nativeToWindowsPath(const std::string& path);

} // namespace platform

#include "platform/win_types.h"

// The current folder in Windows form. Returns the length stored (without the terminator), or
// the size needed (with it) when the buffer is too small, or 0 on failure (last error set).
DWORD GetCurrentDirectoryW(DWORD size, wchar_t* buffer);
