// The configuration-key values the pipe code reads: HKLM\SOFTWARE\Tovix\KDX Config\Config in
// the 32-bit view. A missing key or value returns its Win32 code and leaves out untouched.
#pragma once

#include "platform/win_types.h"

#include <string>

namespace pipeRegistry {

extern const wchar_t* const configKey;

DWORD lookupDword(const wchar_t* subKey, const wchar_t* valueName, DWORD* out);
DWORD lookupString(const wchar_t* subKey, const wchar_t* valueName, std::wstring& out);

} // namespace pipeRegistry
