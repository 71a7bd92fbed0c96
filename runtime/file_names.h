// Small path and file operations of the collector: unique names for files moved aside,
// attributes that tell a missing path apart, file sizes.
#pragma once

#include "platform/win_types.h"

#include <cstdint>
#include <string>

// folder, ended by one backslash.
std::wstring withTrailingBackslash(const std::wstring& folder);

// The attributes of makeLongPath(folder, name); INVALID_FILE_ATTRIBUTES when it does not exist
// (or the name is invalid); other failures raise "Unable to get file (%s) attributes".
DWORD getAttributes(const std::wstring& folder, const std::wstring& name);

// The text without trailing backslashes and "\." pairs; at least its first character stays.
std::wstring trimTrailingSeparators(const std::wstring& text);

// A path in folder\subPath that does not exist yet: "{" + [prefix + "-"] + a sequential GUID +
// "}"; raises "Unable to create temporary name in (%s)" after attempts tries.
std::wstring makeUniqueName(const std::wstring& folder, const std::wstring& subPath,
                            const std::wstring& prefix, int attempts);

// The size of the file; raises "Get file size for file " + path.
std::uint64_t fileSize(const std::wstring& path);
