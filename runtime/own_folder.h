// The folders a program is given to write into (an export's, an archive's): one that another
// user controls is refused before anything is written there.
#pragma once

#include <string>

// Throws a vexception naming the folder and its owner when the folder (Windows form or native)
// is not the running user's own, or others may write it without the sticky bit, or a folder on
// its way from "/" is neither root's nor that user's or may be written by others without the
// sticky bit (see platform::HeldFolder). A folder that does not exist, below folders that pass,
// is left to the write, which reports it as before.
void refuseForeignFolder(const std::wstring& folder);

// The same for the folder that holds the file.
void refuseForeignFolderOf(const std::wstring& file);
