// The Shell's path string functions, written for this system: they work on Windows-form wide
// paths ("C:\dir\file", "\\server\share\x", "\\?\C:\...", relative "dir\file"; "/" counts as
// a separator) and never touch the file system. The two long-path functions are also exported
// by the built-in module "api-ms-win-core-path-l1-1-0.dll" (see libraries.h).
#pragma once

#include "platform/win_types.h"

#include <cstddef>

constexpr ULONG PATHCCH_ALLOW_LONG_PATHS = 0x00000001;

// The two joined and canonicalised ("." and ".." resolved, separators as "\"); a file part
// that is a full path (drive or UNC) replaces dir. The result is allocated with LocalAlloc;
// with PATHCCH_ALLOW_LONG_PATHS a drive result of MAX_PATH characters or more gets the "\\?\"
// prefix, without it such a result fails. S_OK, E_INVALIDARG or
// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE).
HRESULT PathAllocCombine(const wchar_t* dir, const wchar_t* file, ULONG flags, wchar_t** result);

// Removes the last component in place, never the root: S_OK when something was removed,
// S_FALSE when there was nothing to remove.
HRESULT PathCchRemoveFileSpec(wchar_t* path, std::size_t size);

// PathAllocCombine into a buffer of MAX_PATH characters; null when the result does not fit.
wchar_t* PathCombineW(wchar_t* buffer, const wchar_t* dir, const wchar_t* file);

// Removes the last component in place; FALSE when nothing was removed.
BOOL PathRemoveFileSpecW(wchar_t* path);

// The last component's extension with its dot (a dot followed by a blank starts none), or the
// terminator.
wchar_t* PathFindExtensionW(const wchar_t* path);

// The last component (a trailing separator stays part of it).
wchar_t* PathFindFileNameW(const wchar_t* path);

// Neither rooted ("\...", "\\...") nor on a drive ("X:...").
BOOL PathIsRelativeW(const wchar_t* path);

void PathRemoveExtensionW(wchar_t* path);

// Cuts the path to its root ("C:\", "\\server\share", "\"); FALSE when it has none.
BOOL PathStripToRootW(wchar_t* path);
