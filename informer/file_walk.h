// Listing the files of a folder tree as informer reads it: symbolic links are left out, nothing
// is followed through them. The tree is walked by descriptor, each subfolder opened inside the
// folder listed before it without following a link, so a folder swapped for a link during the
// walk (by a user who may write the tree) leads nowhere else and adds nothing.
#pragma once

#include <string>
#include <vector>

namespace informer {

// Appends every file below folder (its subfolders' too), each folder's files by name ignoring
// case, then its subfolders'; a missing folder adds nothing. Raises a vexception naming a folder
// that cannot be read.
void listFilesBelow(const std::wstring& folder, std::vector<std::wstring>& out);

} // namespace informer
