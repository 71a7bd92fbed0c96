/*
 * Reads one HKEY_LOCAL_MACHINE value from the registry text file: the whole file is parsed into a
 * hive, the key and then the value are looked up, and the value's data comes back in its narrow
 * byte form.
 */
#include "lm_lib/registry_reader.h"

#include "platform/regfile/reg_text.h"
#include "platform/text.h"

#include <fstream>
#include <sstream>

std::vector<char> readMachineRegistryValue(const std::string& subKey,
                                           const std::string& valueName) {
    std::ifstream file(regfile::filePath(), std::ios::binary);
    // A file that cannot be opened gives the same empty result as a missing key or value.
    if (!file)
        return {};
    std::ostringstream text;
    text << file.rdbuf();
    regfile::Hive hive;
    regfile::parse(text.str(), hive, nullptr);
    const std::wstring path = L"HKEY_LOCAL_MACHINE\\" + platform::utf8ToWide(subKey);
    const regfile::Key* key = hive.find(regfile::join(regfile::components(path)));
    // A missing key skips the value look-up.
    const regfile::Value* value =
        key != nullptr ? key->findValue(platform::utf8ToWide(valueName)) : nullptr;
    if (value == nullptr)
        return {};
    const std::vector<std::uint8_t> bytes = regfile::narrowData(*value);
    return std::vector<char>(bytes.begin(), bytes.end());
}
