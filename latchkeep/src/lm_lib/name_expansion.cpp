#include "lm_lib/name_expansion.h"

#include <map>

namespace {

// The stronger of two types a name is asked for: exclusive wins, else protected read,
// unless both are the same.
MultiLockTypes stronger(MultiLockTypes a, MultiLockTypes b) {
    if (a == b)
        return a;
    if (a == EXCLUSIVE || b == EXCLUSIVE)
        return EXCLUSIVE;
    return PROTECTED_READ;
}

std::string trimSlashes(const std::string& name) {
    const auto first = name.find_first_not_of('/');
    if (first == std::string::npos)
        return {};
    return name.substr(first, name.find_last_not_of('/') - first + 1);
}

struct MaskPart {
    std::string base;
    std::string suffix;        // after the first '.', empty without one
    std::string currentSuffix; // what the part shows in the next mask name
};

} // namespace

void splitPathPrefixes(const std::string& name, std::vector<std::string>& out) {
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
        out.push_back(name.substr(0, slash));
    }
}

void expandHierarchy(LockRequestSet& requests) {
    std::map<std::string, MultiLockTypes> byName;
    for (const auto& [name, type] : requests) {
        const std::string trimmed = trimSlashes(name);
        if (type == PROTECTED_READ || type == EXCLUSIVE) {
            std::vector<std::string> ancestors;
            splitPathPrefixes(trimmed, ancestors);
            for (const auto& ancestor : ancestors) {
                auto [entry, added] = byName.emplace(ancestor, PROTECTED_READ);
                if (!added)
                    entry->second = entry->second == EXCLUSIVE ? EXCLUSIVE : PROTECTED_READ;
            }
        }
        auto [entry, added] = byName.emplace(trimmed, type);
        if (!added)
            entry->second = stronger(entry->second, type);
    }
    requests.clear();
    for (const auto& pair : byName)
        requests.insert(pair);
}

void expandMask(std::string name, MultiLockTypes type, LockRequestSet& target) {
    std::vector<MaskPart> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = name.find('/', start);
        const std::string part =
            name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const std::size_t dot = part.find('.');
        if (dot == std::string::npos) {
            parts.push_back({part, "", ""});
        } else {
            parts.push_back({part.substr(0, dot), part.substr(dot + 1), "*"});
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    const MultiLockTypes maskType = type == EXCLUSIVE ? CONCURRENT_WRITE : CONCURRENT_READ;
    for (std::size_t t = 0; t < parts.size(); ++t) {
        if (parts[t].suffix == "*")
            return;
        if (parts[t].suffix.empty())
            continue;
        std::string mask;
        for (std::size_t j = 0; j < parts.size(); ++j) {
            if (j > 0)
                mask += '/';
            mask += parts[j].base;
            if (!parts[j].currentSuffix.empty())
                mask += "." + parts[j].currentSuffix;
        }
        target.emplace(mask, maskType);
        parts[t].currentSuffix = parts[t].suffix;
    }
}

void expandMasks(LockRequestSet& requests) {
    const LockRequestSet original = requests;
    for (const auto& [name, type] : original)
        expandMask(name, type, requests);
}

LockRequestSet expandRequests(const LockRequestSet& requests, int options) {
    LockRequestSet expanded = requests;
    if (options & HIERARCHY)
        expandHierarchy(expanded);
    if (options & MASK)
        expandMasks(expanded);
    return expanded;
}
