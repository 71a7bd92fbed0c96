// Removing a folder tree, optionally moving every entry aside into a recycler folder first.
// Symbolic links inside the tree are removed as links: nothing is deleted, reset or followed
// through them.
#pragma once

#include <string>

// Removes the tree at path when it exists. resetSecurity: a refused delete takes the entry
// over (owner, DELETE and FILE_WRITE_ATTRIBUTES granted, read-only cleared) and tries again.
// viaRecycler: entries are moved into the volume's recycler folder before they are deleted.
void removeDirectory(const std::wstring& path, bool resetSecurity, bool viaRecycler);

// The recursive worker; an empty recyclerFolder deletes in place. Stops at the first error;
// a refusal because another process holds the entry open names the processes.
void removeDir(const std::wstring& path, bool resetSecurity, const std::wstring& recyclerFolder);
