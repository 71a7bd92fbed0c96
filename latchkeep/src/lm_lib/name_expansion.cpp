#include "lm_lib/name_expansion.h"

#include "lm_lib/exceptions.h"
#include "lm_lib/lock_files.h"
#include "lm_lib/non_blocking_lock/shared/shared_multi_lock.h"

#include <map>
#include <string_view>
#include <vector>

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

// One '/'-separated part of a name: where it ends, and its first '.' (npos without one).
struct NamePart {
    std::size_t end;
    std::size_t dot;
    // Whether the part shows its own text after the '.' in a mask name once passed: a part
    // with an empty text there shows "*" in every mask name.
    bool hasSuffix() const { return dot != std::string::npos && dot + 1 < end; }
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
    std::vector<std::string> ancestors;
    for (const auto& [name, type] : requests) {
        std::string trimmed = trimSlashes(name);
        if (type == PROTECTED_READ || type == EXCLUSIVE) {
            ancestors.clear();
            splitPathPrefixes(trimmed, ancestors);
            for (auto& ancestor : ancestors) {
                auto [entry, added] = byName.try_emplace(std::move(ancestor), PROTECTED_READ);
                if (!added)
                    entry->second = entry->second == EXCLUSIVE ? EXCLUSIVE : PROTECTED_READ;
            }
        }
        auto [entry, added] = byName.try_emplace(std::move(trimmed), type);
        if (!added)
            entry->second = stronger(entry->second, type);
    }
    // The map is in the set's order: each pair goes to the end, its name moved, not copied.
    requests.clear();
    while (!byName.empty()) {
        auto node = byName.extract(byName.begin());
        requests.emplace_hint(requests.end(), std::move(node.key()), node.mapped());
    }
}

namespace {

// Appends the mask pairs of one name to `out`. The t-th mask name shows the parts before the
// t-th part with a text after its '.' as they are, and every part from there on with "*" after
// its '.'; a part whose text there is "*" ends the masks.
void appendMasks(const std::string& name, MultiLockTypes type, std::vector<LockRequest>& out) {
    if (name.find('.') == std::string::npos)
        return; // no part has a '.': most names, however deep
    std::vector<NamePart> parts;
    for (std::size_t start = 0;;) {
        const std::size_t slash = name.find('/', start);
        const std::size_t end = slash == std::string::npos ? name.size() : slash;
        const std::size_t dot = name.find('.', start);
        parts.push_back({end, dot < end ? dot : std::string::npos});
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    const MultiLockTypes maskType = type == EXCLUSIVE ? CONCURRENT_WRITE : CONCURRENT_READ;
    for (std::size_t t = 0; t < parts.size(); ++t) {
        if (!parts[t].hasSuffix())
            continue;
        if (std::string_view(name).substr(parts[t].dot + 1, parts[t].end - parts[t].dot - 1) == "*")
            return;
        std::string mask;
        mask.reserve(name.size() + parts.size() * 2);
        std::size_t start = 0;
        for (std::size_t j = 0; j < parts.size(); ++j) {
            const NamePart& part = parts[j];
            if (j > 0)
                mask += '/';
            if (part.dot == std::string::npos || (j < t && part.hasSuffix())) {
                mask.append(name, start, part.end - start);
            } else {
                mask.append(name, start, part.dot + 1 - start);
                mask += '*';
            }
            start = part.end + 1;
        }
        out.emplace_back(std::move(mask), maskType);
    }
}

} // namespace

void expandMask(const std::string& name, MultiLockTypes type, LockRequestSet& target) {
    std::vector<LockRequest> masks;
    appendMasks(name, type, masks);
    for (auto& mask : masks)
        target.insert(std::move(mask));
}

void expandMasks(LockRequestSet& requests) {
    std::vector<LockRequest> masks;
    for (const auto& [name, type] : requests)
        appendMasks(name, type, masks);
    for (auto& mask : masks)
        requests.insert(std::move(mask));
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
