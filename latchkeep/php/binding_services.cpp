// The two services the lock engine takes from this module: the result texts (also behind
// Lock::resultToString) and the registry reader (also behind the crash-dump switch).

#include "config_registry.h"

#include "lm_lib/binding_services.h"
#include "lm_lib/registry_reader.h"

#include <iterator>

const char* resultName(std::uint32_t result) {
    static const char* const texts[] = {
        "Available",   "Locked on read", "Locked on write", "Locked",   "Already locked",
        "Cannot lock", "Unlocked",       "Not locked",      "Deadlock", "Invalid query",
    };
    return result < std::size(texts) ? texts[result] : "Undefined";
}

void readRegistryValue(const char* subKey, const char* valueName, std::vector<char>& out) {
    out.clear();
    if (subKey == nullptr || valueName == nullptr)
        return;
    try {
        out = readMachineRegistryValue(subKey, valueName);
    } catch (const std::exception&) {
        out.clear();
        return;
    }
    if (!out.empty())
        out.pop_back();
}

std::string readConfigRegistryValue(const char* valueName) {
    std::vector<char> bytes;
    readRegistryValue(kProductConfigKey, valueName, bytes);
    return std::string(bytes.begin(), bytes.end());
}
