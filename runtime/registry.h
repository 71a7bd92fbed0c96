// Registry access: free lookups that open a key, read one value with strict type and size
// checks and close the key again, and the guard registry::Key for several reads and writes.
//
// The lookups return the Win32 code and leave the caller's output untouched when the key or the
// value is missing (2) or the value does not fit (234), so a value preset by the caller is the
// default. A value of the wrong type or size is an installation fault and raises a vexception.
//
// view (the last argument of every free function): 1 the 32-bit view, 2 the 64-bit view, 3 the
// 64-bit view on a 64-bit system, anything else the process's default view. The configuration
// key is always read in the 32-bit view.
#pragma once

#include "platform/registry.h"

#include <string>
#include <vector>

namespace registry {

// HKEY_LOCAL_MACHINE key of the panel's configuration.
inline constexpr const wchar_t* configKey = L"SOFTWARE\\Tovix\\KDX Config\\Config";
inline constexpr int view32 = 1;
inline constexpr int view64 = 2;
inline constexpr int viewNative = 3;

// The access flag of a view argument.
REGSAM viewFlag(int view);

LSTATUS lookup(HKEY root, const wchar_t* subKey, const wchar_t* valueName, DWORD* out, int view);
// type REG_SZ or REG_EXPAND_SZ accepts either; a REG_EXPAND_SZ value comes back expanded.
LSTATUS lookup(HKEY root, const wchar_t* subKey, const wchar_t* valueName, std::wstring& out,
               DWORD type, int view);
// Appends the strings of a REG_MULTI_SZ value, up to the first empty one.
LSTATUS lookup(HKEY root, const wchar_t* subKey, const wchar_t* valueName,
               std::vector<std::wstring>& out, int view);

// The REG_SZ value; raises the vosexception of the code (VFileNotFoundException when missing).
std::wstring getstr(HKEY root, const wchar_t* subKey, const wchar_t* valueName, int view);
std::vector<std::wstring> getMulti(HKEY root, const wchar_t* subKey, const wchar_t* valueName,
                                   int view);

// Asks only READ_CONTROL, so a key whose values may not be read still exists.
bool keyExists(HKEY root, const wchar_t* subKey, int view);
bool valueExists(HKEY root, const wchar_t* subKey, const wchar_t* valueName, int view);

// An open or created key, closed by the destructor. access is passed unchanged: a caller that
// wants a view puts KEY_WOW64_32KEY or KEY_WOW64_64KEY into it.
class Key {
public:
    Key(HKEY root, const wchar_t* subKey, REGSAM access, bool openOnly);
    Key(HKEY root, const std::wstring& subKey, REGSAM access, bool openOnly)
        : Key(root, subKey.c_str(), access, openOnly) {}
    ~Key() { close(); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    LSTATUS lookup(const wchar_t* valueName, DWORD* out);
    LSTATUS lookup(const wchar_t* valueName, std::wstring& out);
    void set(const wchar_t* valueName, const wchar_t* text);
    void set(const wchar_t* valueName, DWORD value);
    void close();

    HKEY hkey = nullptr;
};

} // namespace registry

// Whether the system is a 64-bit one (the process then reaches the 64-bit view with view 3).
bool isOSWindows64();
