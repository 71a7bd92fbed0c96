// Which processes hold which files open (from /proc/<pid>/fd), and the path of an open file
// handle.
#pragma once

#include "platform/win_types.h"

#include <string>
#include <vector>

constexpr DWORD FILE_TYPE_UNKNOWN = 0;
constexpr DWORD FILE_TYPE_DISK = 1;
constexpr DWORD FILE_TYPE_CHAR = 2;
constexpr DWORD FILE_TYPE_PIPE = 3;

// FILE_TYPE_DISK for a file or folder, FILE_TYPE_CHAR for a device, FILE_TYPE_PIPE for a pipe
// or socket; FILE_TYPE_UNKNOWN with the last error for a handle without a descriptor.
DWORD GetFileType(HANDLE file);

// "\\?\" + the Windows-form path of the open file. The length stored (without the terminator),
// the size needed (with it) when the buffer is too small, 0 with the last error on failure.
DWORD GetFinalPathNameByHandleW(HANDLE file, wchar_t* buffer, DWORD size, DWORD flags);

namespace platform {

struct ProcessFiles {
    DWORD pid = 0;
    // The program's path in Windows form; empty when it cannot be read.
    std::wstring imagePath;
    // 0, or the Win32 code of why the open files could not be read (ERROR_ACCESS_DENIED for
    // another user's process).
    DWORD error = 0;
    // Descriptor number and the Windows-form path of each descriptor open on a file or folder.
    std::vector<std::pair<int, std::wstring>> files;
};

// Every process but the calling one, in ascending id order. Processes that end meanwhile are
// left out.
std::vector<ProcessFiles> openFilesOfAllProcesses();

} // namespace platform
