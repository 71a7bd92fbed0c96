// The registry file's text: the .reg export syntax in UTF-8 ("Windows Registry Editor Version
// 5.00" or "REGEDIT4", [key] and [-key] lines, "name"=data and @=data lines, "name"=- removals,
// ";" comments). Data is "text" (with \\ and \" escapes), dword:8 hex digits, hex:bytes or
// hex(type):bytes; byte lists may continue over lines ending in a backslash. A leading
// byte-order mark and CRLF line ends are accepted.
#pragma once

#include "platform/regfile/hive.h"

#include <string>
#include <string_view>

namespace regfile {

// Parses text into hive. A line that fits none of the forms is skipped (the values that follow
// a bad key line with it) and the parse goes on; the first such line gives false and, in error,
// "line N: " and what was expected there. Readers that make the best of a damaged file use the
// hive anyway.
bool parse(std::string_view text, Hive& hive, std::string* error);

// The hive in the export syntax: the header, then each key with values in the order of the
// keys' case-folded paths. A REG_SZ value that reads back the same is written as "text", a
// four-byte REG_DWORD as dword:, anything else as hex bytes.
std::string serialize(const Hive& hive);

// The registry file in use: TOVIX_REGISTRY, read on every call; /etc/tovix/registry.reg when it
// is unset or empty.
std::string filePath();

} // namespace regfile
