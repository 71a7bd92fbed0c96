// Copying and listing files for the command-interpreter stand-in. Symbolic links met inside a
// tree are never followed: such a link is listed as it is and never copied or entered; a path
// the command was given is followed. Only regular files are copied: a FIFO, socket or device
// is never opened.
#pragma once

#include <string>
#include <vector>

namespace wintools {

struct TreeEntry {
    std::string path; // native
    bool folder = false;
    bool link = false;
    bool regular = false;
};

// The entries of folder sorted by name ignoring case; empty when it cannot be read (readable
// then tells false).
std::vector<TreeEntry> folderEntries(const std::string& folder, bool* readable = nullptr);

// Copies one regular file, never through a link at the target, nor at the source unless
// followSource (a path the command was given); false with errno set (EINVAL: not a regular
// file).
bool copyRegularFile(const std::string& source, const std::string& target,
                     bool followSource = false);

// Creates the folder and its missing parents.
bool makeFolders(const std::string& folder);

} // namespace wintools
