#pragma once
// The layout record of a segment: the named object kLayoutObjectName, the layout version
// (4 bytes) that the segment's maker constructs first of all.

#include <cstdint>
#include <optional>

inline constexpr const char* kLayoutObjectName = "LatchKeepLayout";

// The layout version recorded in the segment open as fd, when its word names none (an engine of
// layout 5 or before made it), read with pread from the object's first 64 MiB: never mapped,
// never changed, and only whole pages of it read, so a segment other processes change meanwhile
// is read as it happens to be. The record is the value behind the header that the shared-memory
// library writes before each named object (4 value bytes, 15 name characters, alignment 4, a
// named object of 1-byte characters), just before its name; none when none is found.
std::optional<std::uint32_t> recordedLayout(int fd);
