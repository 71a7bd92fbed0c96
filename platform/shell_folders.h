// Special folders and short path names. There are no 8.3 names here: the short form of an
// existing path is the path itself.
#pragma once

#include "platform/win_types.h"

constexpr int CSIDL_LOCAL_APPDATA = 0x1C;
constexpr int CSIDL_SYSTEM = 0x25;

// CSIDL_SYSTEM: the folder of the system's command-line tools, TOVIX_SYSTEM_DIR (default
// "/usr/lib/tovix/system"). CSIDL_LOCAL_APPDATA: TOVIX_LOCAL_APPDATA when set, else
// "~/.local/share" of the effective user, the home folder taken from the password database
// (never from HOME, which a program started through sudo may have inherited). The path is written
// in Windows form into a buffer of MAX_PATH characters; with create the folder and its parents are
// made (mode 0700). FALSE for any other number, or when the folder cannot be found or made.
BOOL SHGetSpecialFolderPathW(void* owner, wchar_t* path, int csidl, BOOL create);

// The length copied (without the terminator), or the size needed (with it) when the buffer is
// too small; 0 with the last error when the path does not exist.
DWORD GetShortPathNameW(const wchar_t* longPath, wchar_t* shortPath, DWORD size);
