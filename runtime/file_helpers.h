// File and folder helpers that raise on failure; drive paths reach the system in the long form.
#pragma once

#include "platform/files.h"

#include <string>

// Whether the file or folder exists (isDirectory tells which); a missing file or folder is
// false, any other failure (a denied folder) raises.
bool fileExist(const std::wstring& path, bool* isDirectory = nullptr);
// false for the empty path without asking the system; isFile is true unless the path is an
// existing folder.
bool pathExists(const std::wstring& path, bool* isFile = nullptr);
DWORD getFileAttributes(const std::wstring& path);
void setFileAttributes(const std::wstring& path, DWORD attributes);
// A new empty file dir\ + the first three characters of prefix + a hexadecimal number + ".TMP".
std::wstring tempFileName(const std::wstring& prefix, const std::wstring& dir);
// Creates one folder; raises when it exists or its parent is missing.
void makeDir(const std::wstring& path, SECURITY_ATTRIBUTES* security = nullptr);

class VDirectory {
public:
    // Creates the folder and every missing parent, outermost first; an existing folder (or
    // file) of that name ends the work.
    static void createDirectory(const std::wstring& path, SECURITY_ATTRIBUTES* security = nullptr);
    // The current folder in Windows form.
    static std::wstring current();
};
