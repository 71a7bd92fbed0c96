#include "lm_lib/name_expansion.h"

#include "lm_lib/exceptions.h"
#include "lm_lib/lock_files.h"
#include "lm_lib/non_blocking_lock/shared/shared_multi_lock.h"

#include <map>
#include <string_view>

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

namespace {

// Whether a request of this type takes its ancestors with HIERARCHY.
bool takesAncestors(MultiLockTypes type) {
    return type == PROTECTED_READ || type == EXCLUSIVE;
}

} // namespace

ExpansionSize expansionSize(const LockRequestSet& requests, int options) {
    const bool hierarchy = (options & HIERARCHY) != 0;
    const bool masks = (options & MASK) != 0;
    ExpansionSize size;
    // A name of `length` bytes whose parts make `maskNames` mask names; a mask name is never
    // longer than the name but for the "*" it shows after each part that ends with '.'.
    const auto add = [&](std::size_t length, std::size_t maskNames, std::size_t widened) {
        size.names += 1;
        size.bytes += length;
        if (masks) {
            size.names += maskNames;
            size.bytes += maskNames * (length + widened);
        }
    };
    for (const auto& [requested, type] : requests) {
        const std::string name = hierarchy ? trimSlashes(requested) : requested;
        // Mask names come from the parts with a text after their first '.', up to the first
        // part whose text there is "*" (see expandMask); ancestors are the prefixes at '/'.
        std::size_t maskNames = 0;
        std::size_t widened = 0;
        bool starred = false;
        for (std::size_t start = 0;;) {
            const std::size_t slash = name.find('/', start);
            const std::size_t end = slash == std::string::npos ? name.size() : slash;
            const std::string_view part(name.data() + start, end - start);
            const std::size_t dot = part.find('.');
            if (dot != std::string_view::npos) {
                if (dot + 1 == part.size())
                    ++widened;
                else if (!starred && part.substr(dot + 1) == "*")
                    starred = true;
                else if (!starred)
                    ++maskNames;
            }
            if (slash == std::string::npos)
                break;
            if (hierarchy && takesAncestors(type))
                add(slash, maskNames, widened);
            start = slash + 1;
        }
        add(name.size(), maskNames, widened);
    }
    return size;
}

void checkExpansion(const LockRequestSet& requests, int options, std::size_t roomBytes) {
    const bool hierarchy = (options & HIERARCHY) != 0;
    for (const auto& request : requests)
        checkResourceName(hierarchy ? trimSlashes(request.first) : request.first);
    const ExpansionSize size = expansionSize(requests, options);
    if (size.names > roomBytes / sizeof(SharedMultiLock) ||
        size.bytes > roomBytes - size.names * sizeof(SharedMultiLock)) {
        throw LatchKeepException("The lock request expands to " + std::to_string(size.names) +
                                 " names of " + std::to_string(size.bytes) +
                                 " bytes in all, more than the lock table's segment of " +
                                 std::to_string(roomBytes) +
                                 " bytes holds; lock fewer or shorter names, or fewer levels");
    }
}
