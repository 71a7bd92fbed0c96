// Copying and listing files for the command-interpreter stand-in. Symbolic links are never
// followed: a link is listed as it is and never copied or entered.
#pragma once

#include <string>
#include <vector>

namespace wintools {

struct TreeEntry {
    std::string path; // native
    bool folder = false;
    bool link = false;
};

// The entries of folder sorted by name ignoring case; empty when it cannot be read.
std::vector<TreeEntry> folderEntries(const std::string& folder);

// Copies one regular file (never through a link, at either end); false with errno set.
bool copyRegularFile(const std::string& source, const std::string& target);

// Creates the folder and its missing parents.
bool makeFolders(const std::string& folder);

} // namespace wintools
