#pragma once
// The two services the engine takes from the PHP binding. The engine library carries weak
// default definitions (binding_defaults.cpp), so it links and runs without PHP; a module
// that defines these functions itself replaces the defaults at link time.

#include <cstdint>
#include <vector>

// The fixed text of a lock result: "Available" ... "Invalid query", "Undefined" otherwise.
const char* resultName(std::uint32_t result);

// Reads the value `valueName` of HKEY_LOCAL_MACHINE\`subKey` into `out` (its bytes less the
// last one, the terminating NUL of a string value). `out` is emptied first and stays empty
// when the key or the value is missing. Never throws.
void readRegistryValue(const char* subKey, const char* valueName, std::vector<char>& out);

// The registry key under which the engine reads PRODUCT_ROOT_D and lmmutex.
inline constexpr const char* kProductConfigKey = "SOFTWARE\\Tovix\\KDX Config\\Config";
