#pragma once
// Values of the machine registry file (platform/regfile). The engine is a 64-bit process, so
// HKEY_LOCAL_MACHINE\SOFTWARE is read in its own 64-bit view (no WOW6432Node redirection).

#include <string>
#include <vector>

// The bytes of HKEY_LOCAL_MACHINE\subKey\valueName as the narrow registry call reports them: a
// string value in UTF-8 with its terminating NUL, a DWORD as 4 little-endian bytes, binary data
// as is. Empty when the file, the key or the value is missing; lines of the file that cannot be
// read are passed over.
std::vector<char> readMachineRegistryValue(const std::string& subKey, const std::string& valueName);
