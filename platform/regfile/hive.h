// The registry as data: keys by full path from a root key ("HKEY_LOCAL_MACHINE\SOFTWARE\..."),
// each with its values. Key and value names ignore case and keep the case they were created
// with. Value data is kept as the system keeps it: string types in UTF-16LE with their
// terminating null.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace regfile {

constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegExpandSz = 2;
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegDword = 4;
constexpr std::uint32_t kRegMultiSz = 7;

struct Value {
    std::wstring name; // empty: the key's default value ("@" in the file)
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

struct Key {
    std::wstring path; // full path from the root key, as created
    std::vector<Value> values;

    const Value* findValue(const std::wstring& name) const;
    Value* findValue(const std::wstring& name);
    // Removes the value; false when there is none of that name.
    bool removeValue(const std::wstring& name);
};

class Hive {
public:
    // Root keys (HKEY_LOCAL_MACHINE, ...) always exist.
    bool exists(const std::wstring& path) const;
    const Key* find(const std::wstring& path) const;
    Key* find(const std::wstring& path);
    // Creates the key and its missing parents; created tells whether the key itself was new.
    Key& create(const std::wstring& path, bool& created);
    // Removes the key and everything below it; false when it does not exist.
    bool remove(const std::wstring& path);
    // The direct subkeys' names (the last component, as created), in case-folded order.
    std::vector<std::wstring> subKeyNames(const std::wstring& path) const;

    // Keys by case-folded full path.
    const std::map<std::wstring, Key>& keys() const { return keys_; }

private:
    std::map<std::wstring, Key> keys_;
};

// The non-empty components of a path between backslashes, and the path they make.
std::vector<std::wstring> components(const std::wstring& path);
std::wstring join(const std::vector<std::wstring>& parts);

// Names compare after folding each character to lower case.
std::wstring foldCase(const std::wstring& text);
bool isRootKeyName(const std::wstring& name);

// The path a 32-bit program means: HKEY_LOCAL_MACHINE\SOFTWARE and everything below it live
// under HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node; other paths, and paths already in that view,
// are unchanged. The path comes back normalised (no empty components).
std::wstring view32(const std::wstring& path);

// A value's data as the narrow (UTF-8) registry calls report it: the string types converted to
// UTF-8, their terminating nulls included; other types unchanged.
std::vector<std::uint8_t> narrowData(const Value& value);

} // namespace regfile
