/*
 * Implements the wide and narrow registry calls over a hive read through the registry store.
 * Handles are heap-allocated OpenKey records kept in a process-wide set under a mutex. The
 * predefined root handles need no record and always carry full access. Each call resolves its
 * handle and checks the handle's access bits. It then reads the hive with store::read or changes
 * it inside store::update, whose callback looks the key up again because the hive may have changed
 * since the handle was opened. A path is composed once, when the key is opened, with the 32-bit
 * view applied then.
 */
#include "platform/registry.h"

#include "platform/errors.h"
#include "platform/registry_store.h"
#include "platform/text.h"

#include <cstring>
#include <mutex>
#include <set>

namespace store = platform::registry_store;

namespace {

// An open key: its full path (view already applied) and the access it was opened with.
struct OpenKey {
    std::wstring path;
    // Already widened by effectiveAccess when the handle was made.
    REGSAM access;
};

struct Handles {
    std::mutex lock;
    std::set<OpenKey*> open;
};

Handles& handles() {
    // Allocated once and never freed, so the set outlives other statics that may still close
    // handles at exit.
    static Handles* instance = new Handles;
    return *instance;
}

// Maps the predefined root handles to their names. Any other handle value gives null and is looked
// up as an OpenKey.
const wchar_t* rootName(HKEY key) {
    switch (reinterpret_cast<ULONG_PTR>(key)) {
    case 0x80000000:
        return L"HKEY_CLASSES_ROOT";
    case 0x80000001:
        return L"HKEY_CURRENT_USER";
    case 0x80000002:
        return L"HKEY_LOCAL_MACHINE";
    case 0x80000003:
        return L"HKEY_USERS";
    case 0x80000005:
        return L"HKEY_CURRENT_CONFIG";
    default:
        return nullptr;
    }
}

REGSAM effectiveAccess(REGSAM access) {
    // Generic and maximum-allowed rights are widened into the key rights that the later bit tests
    // check.
    if (access & (GENERIC_ALL | MAXIMUM_ALLOWED))
        access |= KEY_ALL_ACCESS;
    if (access & GENERIC_READ)
        access |= KEY_READ;
    if (access & GENERIC_WRITE)
        access |= KEY_WRITE;
    return access;
}

// The key behind a handle; false for a handle that is not open.
bool resolve(HKEY key, OpenKey& out) {
    if (const wchar_t* root = rootName(key)) {
        out = {root, KEY_ALL_ACCESS};
        return true;
    }
    Handles& h = handles();
    std::lock_guard guard(h.lock);
    // The pointer is only compared until it is found in the set. The record is copied out under
    // the lock, so a concurrent close cannot free it while it is being read.
    auto* open = reinterpret_cast<OpenKey*>(key);
    if (h.open.count(open) == 0)
        return false;
    out = *open;
    return true;
}

HKEY newHandle(std::wstring path, REGSAM access) {
    auto* open = new OpenKey{std::move(path), effectiveAccess(access)};
    Handles& h = handles();
    std::lock_guard guard(h.lock);
    h.open.insert(open);
    return reinterpret_cast<HKEY>(open);
}

// The full path of subKey below base; the 32-bit view of HKEY_LOCAL_MACHINE\SOFTWARE is its
// WOW6432Node subkey.
std::wstring compose(const std::wstring& base, const wchar_t* subKey, REGSAM access) {
    // A null subKey leaves a trailing backslash, which components drops again. For example, base
    // HKEY_LOCAL_MACHINE with "SOFTWARE\Tovix" and the 32-bit flag gives
    // HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Tovix.
    const std::wstring path = base + L"\\" + (subKey != nullptr ? subKey : L"");
    return (access & KEY_WOW64_32KEY) != 0 ? regfile::view32(path)
                                           : regfile::join(regfile::components(path));
}

std::wstring nameOf(const wchar_t* valueName) {
    return valueName != nullptr ? valueName : L"";
}

// The open key's record in a snapshot of the registry; the code when there is none.
LSTATUS findKey(HKEY key, REGSAM needed, std::shared_ptr<const store::Hive>& hive,
                const store::Key*& found, OpenKey& open) {
    if (!resolve(key, open))
        return ERROR_INVALID_HANDLE;
    if ((open.access & needed) != needed)
        return ERROR_ACCESS_DENIED;
    if (const DWORD code = store::read(hive); code != ERROR_SUCCESS)
        return static_cast<LSTATUS>(code);
    // A null record with an existing path is a root key that has no stored record. The callers
    // treat it as a key with no values.
    found = hive->find(open.path);
    // The path was valid when the handle was opened, so a missing key now means it was removed
    // since.
    if (found == nullptr && !hive->exists(open.path))
        return ERROR_KEY_DELETED;
    return ERROR_SUCCESS;
}

LSTATUS copyOut(const std::vector<BYTE>& bytes, DWORD* type, DWORD valueType, BYTE* data,
                DWORD* dataSize) {
    if (type != nullptr)
        *type = valueType;
    // Data without a size has nowhere to report the length.
    if (data != nullptr && dataSize == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (dataSize == nullptr)
        return ERROR_SUCCESS;
    const DWORD size = static_cast<DWORD>(bytes.size());
    if (data != nullptr) {
        // A short buffer gets the needed size and ERROR_MORE_DATA. For example, 8 bytes of data
        // with *dataSize 4 sets it to 8. A null data pointer is just a size query.
        if (*dataSize < size) {
            *dataSize = size;
            return ERROR_MORE_DATA;
        }
        if (size > 0)
            std::memcpy(data, bytes.data(), size);
    }
    *dataSize = size;
    return ERROR_SUCCESS;
}

LSTATUS copyName(const std::wstring& name, wchar_t* buffer, DWORD* length) {
    if (buffer == nullptr || length == nullptr)
        return ERROR_INVALID_PARAMETER;
    // The length is in characters and must leave room for the null. Take "Sub": a length of 3 gets
    // ERROR_MORE_DATA and 4, while a length of 4 copies it and reports 3, which does not count the
    // null.
    if (*length <= name.size()) {
        *length = static_cast<DWORD>(name.size() + 1);
        return ERROR_MORE_DATA;
    }
    name.copy(buffer, name.size());
    buffer[name.size()] = L'\0';
    *length = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

} // namespace

LSTATUS RegOpenKeyExW(HKEY key, const wchar_t* subKey, DWORD /*options*/, REGSAM access,
                      PHKEY result) {
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    OpenKey base;
    if (!resolve(key, base))
        return ERROR_INVALID_HANDLE;
    std::shared_ptr<const store::Hive> hive;
    if (const DWORD code = store::read(hive); code != ERROR_SUCCESS)
        return static_cast<LSTATUS>(code);
    // The requested access shapes only the new handle and the view. The base handle's own access
    // is not checked for opening.
    const std::wstring path = compose(base.path, subKey, access);
    // Checked against a snapshot that later calls on the handle may no longer match.
    if (!hive->exists(path))
        return ERROR_FILE_NOT_FOUND;
    *result = newHandle(path, access);
    return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM access, PHKEY result) {
    const std::wstring wide = subKey != nullptr ? platform::utf8ToWide(subKey) : L"";
    return RegOpenKeyExW(key, subKey != nullptr ? wide.c_str() : nullptr, options, access, result);
}

LSTATUS RegCreateKeyExW(HKEY key, const wchar_t* subKey, DWORD /*reserved*/, wchar_t* /*keyClass*/,
                        DWORD /*options*/, REGSAM access, const SECURITY_ATTRIBUTES* /*security*/,
                        PHKEY result, DWORD* disposition) {
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    OpenKey base;
    if (!resolve(key, base))
        return ERROR_INVALID_HANDLE;
    const std::wstring path = compose(base.path, subKey, access);
    std::shared_ptr<const store::Hive> hive;
    if (const DWORD code = store::read(hive); code != ERROR_SUCCESS)
        return static_cast<LSTATUS>(code);
    DWORD outcome = REG_OPENED_EXISTING_KEY;
    if (!hive->exists(path)) {
        // Root handles carry full access, so this only limits handles opened without the right to
        // create subkeys.
        if ((base.access & KEY_CREATE_SUB_KEY) == 0)
            return ERROR_ACCESS_DENIED;
        const DWORD code = store::update([&](store::Hive& h, bool& changed) -> DWORD {
            // The base may have been removed between the snapshot and this update.
            if (!h.exists(base.path))
                return ERROR_KEY_DELETED;
            bool created = false;
            h.create(path, created);
            changed = created;
            // Set inside the update, so a key that another writer created in the meantime is
            // reported as opened, not created.
            outcome = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
            return ERROR_SUCCESS;
        });
        if (code != ERROR_SUCCESS)
            return static_cast<LSTATUS>(code);
    }
    if (disposition != nullptr)
        *disposition = outcome;
    *result = newHandle(path, access);
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
    // Root handles have no record, so closing one always succeeds.
    if (rootName(key) != nullptr)
        return ERROR_SUCCESS;
    auto* open = reinterpret_cast<OpenKey*>(key);
    Handles& h = handles();
    {
        std::lock_guard guard(h.lock);
        if (h.open.erase(open) == 0)
            return ERROR_INVALID_HANDLE;
    }
    // Once erased, no resolve can find the record again. That is why deleting it outside the lock
    // is enough.
    delete open;
    return ERROR_SUCCESS;
}

namespace {

LSTATUS queryValue(HKEY key, const std::wstring& valueName, bool narrow, DWORD* type, BYTE* data,
                   DWORD* dataSize) {
    std::shared_ptr<const store::Hive> hive;
    const store::Key* found = nullptr;
    OpenKey open;
    if (const LSTATUS code = findKey(key, KEY_QUERY_VALUE, hive, found, open))
        return code;
    const store::Value* value = found != nullptr ? found->findValue(valueName) : nullptr;
    if (value == nullptr)
        return ERROR_FILE_NOT_FOUND;
    // The narrow call reports the UTF-8 form, so sizes and ERROR_MORE_DATA refer to the converted
    // bytes and not the stored ones.
    return copyOut(narrow ? regfile::narrowData(*value) : value->data, type, value->type, data,
                   dataSize);
}

} // namespace

LSTATUS RegQueryValueExW(HKEY key, const wchar_t* valueName, DWORD* /*reserved*/, DWORD* type,
                         BYTE* data, DWORD* dataSize) {
    return queryValue(key, nameOf(valueName), false, type, data, dataSize);
}

LSTATUS RegQueryValueExA(HKEY key, const char* valueName, DWORD* /*reserved*/, DWORD* type,
                         BYTE* data, DWORD* dataSize) {
    const std::wstring name = valueName != nullptr ? platform::utf8ToWide(valueName) : L"";
    return queryValue(key, name, true, type, data, dataSize);
}

LSTATUS RegSetValueExW(HKEY key, const wchar_t* valueName, DWORD /*reserved*/, DWORD type,
                       const BYTE* data, DWORD dataSize) {
    OpenKey open;
    if (!resolve(key, open))
        return ERROR_INVALID_HANDLE;
    if ((open.access & KEY_SET_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    // A null pointer is allowed only with a size of zero. Both vector bounds are then null, which
    // gives empty data.
    if (data == nullptr && dataSize != 0)
        return ERROR_NOACCESS;
    store::Value value{nameOf(valueName), type,
                       std::vector<BYTE>(data, data == nullptr ? data : data + dataSize)};
    return static_cast<LSTATUS>(store::update([&](store::Hive& h, bool& changed) -> DWORD {
        store::Key* found = h.find(open.path);
        if (found == nullptr)
            return ERROR_KEY_DELETED;
        store::Value* existing = found->findValue(value.name);
        // An existing value keeps its name case and its position; only its type and data are
        // replaced.
        if (existing == nullptr) {
            found->values.push_back(value);
            changed = true;
        } else if (existing->type != value.type || existing->data != value.data) {
            existing->type = value.type;
            existing->data = value.data;
            changed = true;
        }
        return ERROR_SUCCESS;
    }));
}

LSTATUS RegDeleteValueW(HKEY key, const wchar_t* valueName) {
    OpenKey open;
    if (!resolve(key, open))
        return ERROR_INVALID_HANDLE;
    if ((open.access & KEY_SET_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    const std::wstring name = nameOf(valueName);
    return static_cast<LSTATUS>(store::update([&](store::Hive& h, bool& changed) -> DWORD {
        store::Key* found = h.find(open.path);
        if (found == nullptr)
            return h.exists(open.path) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        changed = found->removeValue(name);
        return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }));
}

LSTATUS RegDeleteKeyExW(HKEY key, const wchar_t* subKey, REGSAM view, DWORD /*reserved*/) {
    OpenKey base;
    if (!resolve(key, base))
        return ERROR_INVALID_HANDLE;
    if (subKey == nullptr || *subKey == 0)
        return ERROR_INVALID_PARAMETER; // a root key or the handle's own key
    // Only the view bit of view affects the path. The base handle's access is not checked here.
    const std::wstring path = compose(base.path, subKey, view);
    return static_cast<LSTATUS>(store::update([&](store::Hive& h, bool& changed) -> DWORD {
        if (h.find(path) == nullptr)
            return ERROR_FILE_NOT_FOUND;
        // Only a key with no subkeys can be deleted; anything else is refused with
        // ERROR_ACCESS_DENIED.
        if (!h.subKeyNames(path).empty())
            return ERROR_ACCESS_DENIED;
        changed = h.remove(path);
        return ERROR_SUCCESS;
    }));
}

LSTATUS RegQueryInfoKeyW(HKEY key, wchar_t* keyClass, DWORD* classLength, DWORD* /*reserved*/,
                         DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* maxClassLength,
                         DWORD* values, DWORD* maxValueNameLength, DWORD* maxValueLength,
                         DWORD* securityDescriptorSize, FILETIME* lastWriteTime) {
    std::shared_ptr<const store::Hive> hive;
    const store::Key* found = nullptr;
    OpenKey open;
    if (const LSTATUS code = findKey(key, KEY_QUERY_VALUE, hive, found, open))
        return code;
    // Works even for a root key that has no record, since the names come from the hive's paths.
    const auto names = hive->subKeyNames(open.path);
    DWORD longestSubKey = 0, longestName = 0, largest = 0, count = 0;
    // Lengths are in characters and do not count the null, matching what copyName reports.
    for (const auto& name : names)
        longestSubKey = std::max(longestSubKey, static_cast<DWORD>(name.size()));
    if (found != nullptr) {
        count = static_cast<DWORD>(found->values.size());
        for (const auto& v : found->values) {
            longestName = std::max(longestName, static_cast<DWORD>(v.name.size()));
            largest = std::max(largest, static_cast<DWORD>(v.data.size()));
        }
    }
    // Keys have no class, so the class comes back empty. The security descriptor size and last
    // write time come back as zero.
    if (keyClass != nullptr && classLength != nullptr && *classLength > 0)
        keyClass[0] = L'\0';
    if (classLength != nullptr)
        *classLength = 0;
    if (subKeys != nullptr)
        *subKeys = static_cast<DWORD>(names.size());
    if (maxSubKeyLength != nullptr)
        *maxSubKeyLength = longestSubKey;
    if (maxClassLength != nullptr)
        *maxClassLength = 0;
    if (values != nullptr)
        *values = count;
    if (maxValueNameLength != nullptr)
        *maxValueNameLength = longestName;
    if (maxValueLength != nullptr)
        *maxValueLength = largest;
    if (securityDescriptorSize != nullptr)
        *securityDescriptorSize = 0;
    if (lastWriteTime != nullptr)
        *lastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD* /*reserved*/,
                      wchar_t* /*keyClass*/, DWORD* classLength, FILETIME* lastWriteTime) {
    std::shared_ptr<const store::Hive> hive;
    const store::Key* found = nullptr;
    OpenKey open;
    if (const LSTATUS code = findKey(key, KEY_ENUMERATE_SUB_KEYS, hive, found, open))
        return code;
    // The index counts into the case-folded order of the snapshot. A key added or removed between
    // calls shifts the later indices.
    const auto names = hive->subKeyNames(open.path);
    if (index >= names.size())
        return ERROR_NO_MORE_ITEMS;
    if (classLength != nullptr)
        *classLength = 0;
    if (lastWriteTime != nullptr)
        *lastWriteTime = FILETIME{0, 0};
    // The class and time are written even if the name buffer then turns out to be too short.
    return copyName(names[index], name, nameLength);
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD* /*reserved*/,
                      DWORD* type, BYTE* data, DWORD* dataSize) {
    std::shared_ptr<const store::Hive> hive;
    const store::Key* found = nullptr;
    OpenKey open;
    if (const LSTATUS code = findKey(key, KEY_QUERY_VALUE, hive, found, open))
        return code;
    // Values are enumerated in the order they are stored.
    if (found == nullptr || index >= found->values.size())
        return ERROR_NO_MORE_ITEMS;
    const store::Value& value = found->values[index];
    // If the name does not fit, the type and data are left untouched.
    if (const LSTATUS code = copyName(value.name, name, nameLength))
        return code;
    return copyOut(value.data, type, value.type, data, dataSize);
}
