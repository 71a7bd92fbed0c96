// Copying and listing files for the command-interpreter stand-in. Symbolic links met inside a
// tree are never followed: such a link is listed as it is and never copied or entered; a path
// the command was given is followed. A tree is walked by descriptor, each folder and file
// opened inside the folder opened before it, so a folder swapped for a link during the walk
// leads nowhere else. Only regular files are copied, from the descriptor checked: a FIFO,
// socket or device is never opened, or not waited on when one is swapped in.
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

// A folder of a tree, open to be listed and to open its entries inside it.
class OpenFolder {
public:
    // The folder the command was given (a link is followed).
    explicit OpenFolder(const std::string& path);
    // The folder of that name inside parent, never through a link.
    OpenFolder(const OpenFolder& parent, const std::string& name);
    ~OpenFolder();
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    // The entries sorted by name ignoring case; empty when the folder cannot be read (readable
    // then tells false).
    std::vector<TreeEntry> entries(bool* readable = nullptr) const;
    // Copies the regular file of that name inside the folder (never through a link) to target;
    // false with errno set (EINVAL: not a regular file).
    bool copyFile(const std::string& name, const std::string& target) const;

private:
    int fd_ = -1;
    std::string path_;
};

// Copies the regular file the command was given (a link is followed), never through a link at
// the target; false with errno set (EINVAL: not a regular file).
bool copyRegularFile(const std::string& source, const std::string& target);

// Creates the folder and its missing parents.
bool makeFolders(const std::string& folder);

} // namespace wintools
