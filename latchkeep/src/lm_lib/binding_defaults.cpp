// Default definitions of the binding services, used when the engine runs without the PHP
// module (tests, tools). They are weak: the PHP module's own definitions win at link time.

#include "lm_lib/binding_services.h"
#include "lm_lib/registry_reader.h"

#include <cxxabi.h>

#include <iterator>

__attribute__((weak)) const char* resultName(std::uint32_t result) {
    static const char* const texts[] = {
        "Available",   "Locked on read", "Locked on write", "Locked",   "Already locked",
        "Cannot lock", "Unlocked",       "Not locked",      "Deadlock", "Invalid query",
    };
    return result < std::size(texts) ? texts[result] : "Undefined";
}

__attribute__((weak)) void readRegistryValue(const char* subKey, const char* valueName,
                                             std::vector<char>& out) {
    out.clear();
    if (subKey == nullptr || valueName == nullptr)
        return;
    try {
        out = readMachineRegistryValue(subKey, valueName);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        out.clear(); // the service never throws: an unreadable value is a missing one
        return;
    }
    if (!out.empty())
        out.pop_back();
}
