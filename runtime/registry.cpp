/*
 * Reads and writes registry values with type checks. The free lookup overloads open the key in the
 * requested view, read through readDword, readString or the multi-string parse, and close it
 * through OpenedKey; getstr and getMulti raise with the code of a failed lookup. Registry errors
 * come back as codes, while data of the wrong type or size raises a vexception through raise. Key
 * holds an opened or created key for repeated reads and writes of its values. isOSWindows64 caches
 * its answer for the process.
 */
#include "runtime/registry.h"

#include "platform/errors.h"
#include "platform/text.h"
#include "runtime/vexception.h"
#include "runtime/vfilename.h"

#include <atomic>
#include <sys/utsname.h>

namespace registry {
namespace {

// Closes a key opened by a free function on every way out.
struct OpenedKey {
    HKEY hkey = nullptr;
    ~OpenedKey() {
        if (hkey != nullptr)
            RegCloseKey(hkey);
    }
};

[[noreturn]] void raise(const wchar_t* what, const std::wstring& name, const char* function) {
    throw vexception(std::wstring(L"RegQueryValueEx invalid ") + what + L" of '" + name + L"'",
                     VPLACE(L"", function));
}

std::wstring orEmpty(const wchar_t* s) {
    return s != nullptr ? s : L"";
}

std::wstring qualified(const wchar_t* subKey, const wchar_t* valueName) {
    return orEmpty(subKey) + L"\\" + orEmpty(valueName);
}

// The text of string data: UTF-16LE units up to the first null (all of them without one).
std::wstring textOf(const std::vector<BYTE>& data, DWORD size) {
    // An odd size drops the last byte. For example bytes 41 00 42 00 00 00 with size 6 give 3
    // units, the null at unit 2 stops them, and the text is "AB".
    std::size_t units = size / 2;
    for (std::size_t i = 0; i < units; ++i) {
        if (data[2 * i] == 0 && data[2 * i + 1] == 0) {
            units = i;
            break;
        }
    }
    return platform::utf16leBytesToWide(
        std::string_view(reinterpret_cast<const char*>(data.data()), units * 2));
}

// Reads a value of the open key into a buffer sized by the key's largest value.
LSTATUS readData(HKEY key, const wchar_t* valueName, DWORD& type, std::vector<BYTE>& data,
                 DWORD& size) {
    // The key's largest value size sizes the buffer, one byte more; a value that grows between the
    // two calls makes RegQueryValueExW fail with ERROR_MORE_DATA, which is returned as the code.
    DWORD largest = 0;
    if (const LSTATUS code =
            RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, &largest, nullptr, nullptr))
        return code;
    data.assign(largest + 1, 0);
    size = largest + 1;
    return RegQueryValueExW(key, valueName, nullptr, &type, data.data(), &size);
}

// Stores a REG_DWORD of exactly 4 bytes; the caller's value is kept on every other outcome.
LSTATUS readDword(HKEY key, const wchar_t* valueName, DWORD* out, const std::wstring& shownName,
                  const char* function) {
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    // Data longer than 4 bytes fails here with ERROR_MORE_DATA and is returned as a code; only
    // shorter data reaches the size check.
    if (const LSTATUS code = RegQueryValueExW(key, valueName, nullptr, &type,
                                              reinterpret_cast<BYTE*>(&value), &size))
        return code;
    if (type != REG_DWORD)
        raise(L"type", shownName, function);
    if (size != sizeof value)
        raise(L"size", shownName, function);
    *out = value;
    return ERROR_SUCCESS;
}

LSTATUS readString(HKEY key, const wchar_t* valueName, std::wstring& out, DWORD requested,
                   const std::wstring& shownName, const char* function) {
    DWORD type = 0;
    DWORD size = 0;
    std::vector<BYTE> data;
    if (const LSTATUS code = readData(key, valueName, type, data, size))
        return code;
    const bool textType = type == REG_SZ || type == REG_EXPAND_SZ;
    const bool requestedText = requested == REG_SZ || requested == REG_EXPAND_SZ;
    // REG_SZ and REG_EXPAND_SZ may stand for each other; any other requested type must match
    // exactly.
    if (type != requested && !(textType && requestedText))
        raise(L"type", shownName, function);
    out = textOf(data, size);
    // Expansion follows the stored type, so a REG_EXPAND_SZ read as REG_SZ is still expanded.
    if (type == REG_EXPAND_SZ)
        out = VFileName::expandEnvironmentStrings(out);
    return ERROR_SUCCESS;
}

} // namespace

REGSAM viewFlag(int view) {
    switch (view) {
    case view32:
        return KEY_WOW64_32KEY;
    case view64:
        return KEY_WOW64_64KEY;
    case viewNative:
        // Unknown view numbers give 0, which adds no view flag to the access mask.
        return isOSWindows64() ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    default:
        return 0;
    }
}

LSTATUS lookup(HKEY root, const wchar_t* subKey, const wchar_t* valueName, DWORD* out, int view) {
    OpenedKey key;
    if (const LSTATUS code =
            RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE | viewFlag(view), &key.hkey))
        return code;
    return readDword(key.hkey, valueName, out, qualified(subKey, valueName), "registry::lookup");
}

LSTATUS lookup(HKEY root, const wchar_t* subKey, const wchar_t* valueName, std::wstring& out,
               DWORD type, int view) {
    OpenedKey key;
    if (const LSTATUS code =
            RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE | viewFlag(view), &key.hkey))
        return code;
    return readString(key.hkey, valueName, out, type, qualified(subKey, valueName),
                      "registry::lookup");
}

LSTATUS lookup(HKEY root, const wchar_t* subKey, const wchar_t* valueName,
               std::vector<std::wstring>& out, int view) {
    OpenedKey key;
    if (const LSTATUS code =
            RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE | viewFlag(view), &key.hkey))
        return code;
    DWORD type = 0;
    DWORD size = 0;
    std::vector<BYTE> data;
    if (const LSTATUS code = readData(key.hkey, valueName, type, data, size))
        return code;
    if (type != REG_MULTI_SZ)
        raise(L"type", qualified(subKey, valueName), "registry::lookup");
    // The size is rounded down to whole units. The parse stops at the first empty string, so
    // "a\0\0b\0\0" yields only "a".
    const std::wstring all = platform::utf16leBytesToWide(
        std::string_view(reinterpret_cast<const char*>(data.data()), size / 2 * 2));
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find(L'\0', start);
        if (end == std::wstring::npos)
            end = all.size();
        if (end == start)
            break;
        out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

std::wstring getstr(HKEY root, const wchar_t* subKey, const wchar_t* valueName, int view) {
    std::wstring result;
    if (const LSTATUS code = lookup(root, subKey, valueName, result, REG_SZ, view))
        throwOsError(
            (L"lookup subKey=" + orEmpty(subKey) + L" value=" + orEmpty(valueName)).c_str(),
            static_cast<DWORD>(code), VPLACE(L"", "registry::getstr"));
    return result;
}

std::vector<std::wstring> getMulti(HKEY root, const wchar_t* subKey, const wchar_t* valueName,
                                   int view) {
    std::vector<std::wstring> result;
    if (const LSTATUS code = lookup(root, subKey, valueName, result, view))
        throwOsError(
            (L"lookup subKey=" + orEmpty(subKey) + L" value=" + orEmpty(valueName)).c_str(),
            static_cast<DWORD>(code), VPLACE(L"", "registry::getMulti"));
    return result;
}

bool keyExists(HKEY root, const wchar_t* subKey, int view) {
    OpenedKey key;
    // READ_CONTROL is asked for only to learn whether the key can be opened.
    return RegOpenKeyExW(root, subKey, 0, READ_CONTROL | viewFlag(view), &key.hkey) ==
           ERROR_SUCCESS;
}

bool valueExists(HKEY root, const wchar_t* subKey, const wchar_t* valueName, int view) {
    OpenedKey key;
    return RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE | viewFlag(view), &key.hkey) ==
               ERROR_SUCCESS &&
           RegQueryValueExW(key.hkey, valueName, nullptr, nullptr, nullptr, nullptr) ==
               ERROR_SUCCESS;
}

// openOnly opens an existing key; otherwise the key is created when missing. On failure hkey is
// left null before raising.
Key::Key(HKEY root, const wchar_t* subKey, REGSAM access, bool openOnly) {
    const LSTATUS code = openOnly
                             ? RegOpenKeyExW(root, subKey, 0, access, &hkey)
                             : RegCreateKeyExW(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                               access, nullptr, &hkey, nullptr);
    if (code != ERROR_SUCCESS) {
        hkey = nullptr;
        throwOsError(
            ((openOnly ? L"RegOpenKeyEx subKey=" : L"RegCreateKeyEx subKey=") + orEmpty(subKey))
                .c_str(),
            static_cast<DWORD>(code),
            VPLACE(L"", openOnly ? "registry::open" : "registry::create"));
    }
}

LSTATUS Key::lookup(const wchar_t* valueName, DWORD* out) {
    return readDword(hkey, valueName, out, orEmpty(valueName), "registry::lookup");
}

LSTATUS Key::lookup(const wchar_t* valueName, std::wstring& out) {
    return readString(hkey, valueName, out, REG_SZ, orEmpty(valueName), "registry::lookup");
}

void Key::set(const wchar_t* valueName, const wchar_t* text) {
    std::string bytes = platform::wideToUtf16leBytes(text);
    // The two zero bytes end the string and are counted in the size written.
    bytes.append(2, '\0');
    if (const LSTATUS code =
            RegSetValueExW(hkey, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                           static_cast<DWORD>(bytes.size())))
        throwOsError((L"RegSetValueEx valueName=" + orEmpty(valueName)).c_str(),
                     static_cast<DWORD>(code), VPLACE(L"", "registry::set"));
}

void Key::set(const wchar_t* valueName, DWORD value) {
    if (const LSTATUS code = RegSetValueExW(hkey, valueName, 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&value), sizeof value))
        throwOsError((L"RegSetValueEx valueName=" + orEmpty(valueName)).c_str(),
                     static_cast<DWORD>(code), VPLACE(L"", "registry::set"));
}

// Closing twice is harmless, since hkey is null after the first call.
void Key::close() {
    if (hkey != nullptr)
        RegCloseKey(hkey);
    hkey = nullptr;
}

} // namespace registry

bool isOSWindows64() {
    // Two threads may both compute the answer at first; they store the same value.
    static std::atomic<int> answer{-1}; // -1 unknown, else 0 or 1
    if (const int known = answer.load(); known >= 0)
        return known != 0;
    // A 64-bit build answers true at once; a 32-bit one looks for "64" in the machine name from
    // uname, so "x86_64" counts, and a failed uname leaves false.
    bool wide = sizeof(void*) == 8;
    utsname system;
    if (!wide && ::uname(&system) == 0) {
        const std::string machine = system.machine;
        wide = machine.find("64") != std::string::npos;
    }
    answer = wide ? 1 : 0;
    return wide;
}
