// Minimal reader of the registry file (.reg export syntax): the string values of one key.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace kdxqmt {

// Case-insensitive ordering for key and value names, as the registry compares them.
struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

using StringValues = std::map<std::string, std::string, NoCaseLess>;

// The REG_SZ values of `keyPath` (for example "HKEY_LOCAL_MACHINE\SOFTWARE\X") in the text
// `content`; values of other types are skipped. Empty optional when the key is absent.
std::optional<StringValues> readKeyStrings(const std::string& content, const std::string& keyPath);

}  // namespace kdxqmt
