/*
 * Stores registry keys in a map keyed by the lower-cased full path, so every lookup is
 * case-insensitive while each Key keeps the spelling it was created with. Because the map is
 * ordered, a key's subtree is the contiguous run of entries that start with its folded path plus a
 * backslash; remove and subKeyNames walk that run from lower_bound. Free helpers split and join
 * backslash paths, fold case, recognise root names, insert the 32-bit view folder and convert
 * string value data from UTF-16LE to UTF-8.
 */
#include "platform/regfile/hive.h"

#include "platform/text.h"

#include <algorithm>
#include <array>
#include <cwctype>

namespace regfile {
namespace {

constexpr std::array<const wchar_t*, 5> kRootNames = {L"hkey_classes_root", L"hkey_current_user",
                                                      L"hkey_local_machine", L"hkey_users",
                                                      L"hkey_current_config"};

bool startsWith(const std::wstring& folded, const std::wstring& prefix) {
    return folded.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// Case-insensitive linear search; the first matching value wins.
const Value* Key::findValue(const std::wstring& name) const {
    const std::wstring folded = foldCase(name);
    for (const Value& v : values)
        if (foldCase(v.name) == folded)
            return &v;
    return nullptr;
}

Value* Key::findValue(const std::wstring& name) {
    return const_cast<Value*>(static_cast<const Key*>(this)->findValue(name));
}

bool Key::removeValue(const std::wstring& name) {
    const std::wstring folded = foldCase(name);
    // Removes every value whose name matches regardless of case, and returns true when at least
    // one was removed.
    return std::erase_if(values, [&](const Value& v) { return foldCase(v.name) == folded; }) > 0;
}

bool Hive::exists(const std::wstring& path) const {
    // A bare root name exists even when no key for it was ever created.
    if (path.find(L'\\') == std::wstring::npos && isRootKeyName(path))
        return true;
    return find(path) != nullptr;
}

const Key* Hive::find(const std::wstring& path) const {
    const auto it = keys_.find(foldCase(path));
    return it == keys_.end() ? nullptr : &it->second;
}

Key* Hive::find(const std::wstring& path) {
    const auto it = keys_.find(foldCase(path));
    return it == keys_.end() ? nullptr : &it->second;
}

// Creates each missing ancestor on the way: "HKEY_USERS\A\B" ensures "HKEY_USERS", "HKEY_USERS\A"
// and the full path. created ends up telling only whether the last component was new.
Key& Hive::create(const std::wstring& path, bool& created) {
    std::wstring prefix;
    Key* key = nullptr;
    created = false;
    for (const std::wstring& part : components(path)) {
        prefix += prefix.empty() ? part : L"\\" + part;
        // An existing entry keeps its stored spelling, since try_emplace leaves it untouched.
        const auto [it, inserted] = keys_.try_emplace(foldCase(prefix), Key{prefix, {}});
        key = &it->second;
        created = inserted;
    }
    return *key;
}

bool Hive::remove(const std::wstring& path) {
    const std::wstring folded = foldCase(path);
    const auto it = keys_.find(folded);
    if (it == keys_.end())
        return false;
    keys_.erase(it);
    // The subtree is the run of paths that start with "path\"; names that merely extend the
    // last component ("path2") sort between the key and that run and stay.
    const std::wstring below = folded + L"\\";
    const auto first = keys_.lower_bound(below);
    auto last = first;
    while (last != keys_.end() && startsWith(last->first, below))
        ++last;
    keys_.erase(first, last);
    return true;
}

std::vector<std::wstring> Hive::subKeyNames(const std::wstring& path) const {
    const std::wstring below = foldCase(path) + L"\\";
    std::vector<std::wstring> names;
    for (auto it = keys_.lower_bound(below); it != keys_.end() && startsWith(it->first, below);
         ++it) {
        // Only entries with no further backslash past the prefix are direct children. The names
        // come from the stored path and appear in folded sort order.
        if (it->first.find(L'\\', below.size()) == std::wstring::npos)
            names.push_back(it->second.path.substr(below.size()));
    }
    return names;
}

std::vector<std::wstring> components(const std::wstring& path) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    // Empty components are skipped, so doubled, leading and trailing backslashes produce no empty
    // parts.
    while (start <= path.size()) {
        std::size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::wstring join(const std::vector<std::wstring>& parts) {
    std::wstring joined;
    for (const auto& part : parts)
        joined += (joined.empty() ? L"" : L"\\") + part;
    return joined;
}

std::wstring foldCase(const std::wstring& text) {
    std::wstring folded = text;
    for (auto& c : folded)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return folded;
}

bool isRootKeyName(const std::wstring& name) {
    const std::wstring folded = foldCase(name);
    return std::find(kRootNames.begin(), kRootNames.end(), folded) != kRootNames.end();
}

// Example: "HKEY_LOCAL_MACHINE\Software\X" becomes "HKEY_LOCAL_MACHINE\Software\WOW6432Node\X". A
// path already inside WOW6432Node, or outside that Software key, is only re-joined.
std::wstring view32(const std::wstring& path) {
    auto parts = components(path);
    if (parts.size() >= 2 && foldCase(parts[0]) == L"hkey_local_machine" &&
        foldCase(parts[1]) == L"software" &&
        (parts.size() == 2 || foldCase(parts[2]) != L"wow6432node"))
        parts.insert(parts.begin() + 2, L"WOW6432Node");
    return join(parts);
}

std::vector<std::uint8_t> narrowData(const Value& value) {
    // Types other than the three string types are returned byte for byte.
    if (value.type != kRegSz && value.type != kRegExpandSz && value.type != kRegMultiSz)
        return value.data;
    const std::string utf16(value.data.begin(), value.data.end());
    const std::string utf8 = platform::wideToUtf8(platform::utf16leBytesToWide(utf16));
    return std::vector<std::uint8_t>(utf8.begin(), utf8.end());
}

} // namespace regfile
