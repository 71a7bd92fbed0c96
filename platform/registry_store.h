// The registry's storage: one UTF-8 text file in the .reg export syntax, named by
// TOVIX_REGISTRY (default /etc/tovix/registry.reg). Key and value names ignore case and keep
// the case they were created with. Readers share a parsed copy that is reused while the file's
// identity (inode, size, modification time) stays the same; writers take an exclusive flock on
// "<file>.lock", apply their change to a fresh copy and replace the file by rename, so a
// reader in any process sees either the old or the new file, never half of one.
#pragma once

#include "platform/win_types.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::registry_store {

struct Value {
    std::wstring name; // empty: the key's default value ("@" in the file)
    DWORD type = 0;
    // The bytes as the system keeps them: string types in UTF-16LE with their terminating null.
    std::vector<BYTE> data;
};

struct Key {
    std::wstring path; // full path from the root key, as created: "HKEY_LOCAL_MACHINE\SOFTWARE\..."
    std::vector<Value> values;

    const Value* findValue(const std::wstring& name) const;
    Value* findValue(const std::wstring& name);
};

// The whole registry: keys by case-folded full path.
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

    const std::map<std::wstring, Key>& keys() const { return keys_; }

private:
    std::map<std::wstring, Key> keys_;
};

// The non-empty components of a path between backslashes.
std::vector<std::wstring> components(const std::wstring& path);

// Names compare after folding each character to lower case.
std::wstring foldCase(const std::wstring& text);
bool isRootKeyName(const std::wstring& name);

// Parses .reg text into hive. A line that fits none of the forms gives false and, in error,
// the line number and what was expected.
bool parse(const std::string& text, Hive& hive, std::string* error);
std::string serialize(const Hive& hive);

// The file in use now (TOVIX_REGISTRY, read on every call).
std::string filePath();

// The current contents for reading; a missing file is an empty registry. ERROR_SUCCESS, or
// ERROR_ACCESS_DENIED / ERROR_BADDB / another code when the file cannot be read or parsed.
DWORD read(std::shared_ptr<const Hive>& hive);

// Runs edit on a fresh copy under the writers' lock; when edit returns ERROR_SUCCESS and sets
// changed, the file is replaced. Returns edit's code or the code of a failed write.
DWORD update(const std::function<DWORD(Hive& hive, bool& changed)>& edit);

} // namespace platform::registry_store
