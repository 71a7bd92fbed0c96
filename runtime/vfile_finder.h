// One directory search, and the listing of files below a folder built on it.
#pragma once

#include "platform/files.h"

#include <string>
#include <vector>

class VFileFinder {
public:
    VFileFinder() = default;
    ~VFileFinder() { close(); }
    VFileFinder(const VFileFinder&) = delete;
    VFileFinder& operator=(const VFileFinder&) = delete;

    // Starts a new search (closing an open one); false when nothing matches or the folder is
    // missing, other failures raise.
    bool first(const std::wstring& pattern);
    // false after the last entry (the data is then zeroed); false when no search is open.
    bool next();
    void close();

    std::wstring fileName() const { return data.cFileName; }
    bool isDirectory() const { return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    // The entry is "", "." or "..".
    bool isDots() const;
    FILETIME lastWriteTime() const { return data.ftLastWriteTime; }

    HANDLE handle = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
};

// Appends dir\name of every file (not folder) matching mask, in the order the system returns
// them; depth 0 lists dir only, a positive depth that many levels of subfolders, a negative
// depth the whole tree.
void listFiles(const std::wstring& dir, const std::wstring& mask, std::vector<std::wstring>& out,
               int depth);
