#pragma once
// A small private reader of the machine registry file (the `.reg` export syntax, UTF-8),
// named by TOVIX_REGISTRY (default /etc/tovix/registry.reg). Key and value names ignore case.
// The engine is a 64-bit process, so HKEY_LOCAL_MACHINE\SOFTWARE is read in its own 64-bit
// view (no WOW6432Node redirection).

#include <string>
#include <vector>

// The bytes of HKEY_LOCAL_MACHINE\subKey\valueName as the registry reports them: a string
// value with its terminating NUL, a DWORD as 4 little-endian bytes, binary data as is.
// Empty when the file, the key or the value is missing.
std::vector<char> readMachineRegistryValue(const std::string& subKey, const std::string& valueName);

// The registry file in use.
std::string registryFilePath();
