// Listing the files of a folder tree as informer reads it: symbolic links are left out, nothing
// is followed through them.
#pragma once

#include <string>
#include <vector>

namespace informer {

// Appends every file below folder (its subfolders' too); a missing folder adds nothing.
void listFilesBelow(const std::wstring& folder, std::vector<std::wstring>& out);

} // namespace informer
