// Naming the processes that hold a file or folder open, for the messages of moves and deletes
// that the system refused.
#pragma once

#include "platform/win_types.h"

#include <set>
#include <string>

namespace RunTime {

// 0 equal, 1 b is a folder above a, 2 a is a folder above b, 3 a sorts before b, 4 after.
// Components compare ignoring case (a shorter component sorts first); a "\\?\" or "\??\"
// prefix and runs of separators ("\" or "/") are ignored.
int comparePaths(const std::wstring& a, const std::wstring& b);

// One "PID(%d) '%s'" per process that holds one of the paths, or a file below one of them,
// open; the label is the process's program path (never its command line, which may hold a
// password). Processes that cannot be inspected are logged at level Warning and skipped.
std::set<std::wstring> getProccessesByOpenedFiles(const std::set<std::wstring>& paths);
std::set<std::wstring> getProccessesByOpenedFiles(const std::wstring& path);

// The "\\?\" path of a handle to a disk file or folder; raises otherwise.
std::wstring GetFilePathByHandle(HANDLE handle);
// The same; a failure is logged at level Warning and gives "".
std::wstring tryGetFilePathByHandle(HANDLE handle);

} // namespace RunTime
