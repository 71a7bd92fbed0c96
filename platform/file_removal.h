// Deleting and moving files, and the system temporary folder. Paths are Windows-form and mapped
// at this boundary (path_map.h). A read-only file (one without write permission bits) and a
// file whose DACL in the security store denies DELETE cannot be deleted: ERROR_ACCESS_DENIED,
// as on Windows, whatever the process's own rights on the folder.
#pragma once

#include "platform/win_types.h"

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;

BOOL DeleteFileW(const wchar_t* path);
// Removes an empty folder (never through a symbolic link: a link is not a folder here,
// ERROR_DIRECTORY); ERROR_DIR_NOT_EMPTY when it holds anything.
BOOL RemoveDirectoryW(const wchar_t* path);
// A rename; ERROR_ALREADY_EXISTS when the target exists and MOVEFILE_REPLACE_EXISTING is not
// given, ERROR_NOT_SAME_DEVICE across file systems. Moving needs DELETE on the source.
BOOL MoveFileExW(const wchar_t* from, const wchar_t* to, DWORD flags);

// The temporary folder with a trailing backslash: TMP, else TEMP, else "/tmp" (read back in
// Windows form). Returns the length written without the terminator, or the size needed with it
// when the buffer is too small.
DWORD GetTempPathW(DWORD size, wchar_t* buffer);
