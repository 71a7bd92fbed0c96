#pragma once
// The module's reader of the panel's configuration key
// HKEY_LOCAL_MACHINE\SOFTWARE\Tovix\KDX Config\Config.

#include <string>

// The value's bytes less its terminating NUL; "" when the key or the value is missing.
std::string readConfigRegistryValue(const char* valueName);
