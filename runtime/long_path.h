// Absolute paths in the "\\?\" long form, built from a directory part and a file part.
#pragma once

#include <cstddef>
#include <string>

namespace RunTime {

// The absolute long-form path of file inside dir (either may be empty): "." components are
// dropped, ".." removes the previous component (never the prefix or a drive root), runs of
// separators become one backslash. Drive paths and "\\"-paths in file ignore dir; an empty dir
// means the current folder; "CONIN$" and "CONOUT$" alone stay as they are.
std::wstring makeLongPath(const std::wstring& dir, const std::wstring& file);

// The length of path without trailing backslashes and trailing "\." pairs; at least 1.
std::size_t trimmedPathLength(const std::wstring& path);

// The path without a leading "\\?\"; the form every message shows.
std::wstring stripLongPathPrefix(const std::wstring& path);

// The current folder with backslashes; longCurrentDirectory adds the "\\?\" prefix.
std::wstring currentDirectory();
std::wstring longCurrentDirectory();

} // namespace RunTime
