/*
 * Emulates the Windows module loader over dlopen. LoadLibraryW, GetModuleHandleW, GetProcAddress
 * and FreeLibrary first consult a small table of built-in modules, whose handles are the addresses
 * of their table entries; any other name is made native and passed to the dynamic linker. Handles
 * from LoadLibraryW are counted in a map under a mutex, so FreeLibrary calls dlclose only for a
 * handle that LoadLibraryW returned and that has not yet been freed as often.
 */
#include "platform/libraries.h"

#include "platform/errors.h"
#include "platform/path_map.h"
#include "platform/shell_path.h"
#include "platform/text.h"

#include <cstring>
#include <cwctype>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <string>

namespace {

struct Export {
    const char* name;
    FARPROC address;
};

struct BuiltinModule {
    const wchar_t* name;
    const wchar_t* path;
    // Unused export slots are zero-initialised, and their null name marks them empty for
    // GetProcAddress.
    Export exports[4];
};

BuiltinModule kBuiltins[] = {
    {L"api-ms-win-core-path-l1-1-0.dll",
     L"C:\\Windows\\System32\\api-ms-win-core-path-l1-1-0.dll",
     {{"PathAllocCombine", reinterpret_cast<FARPROC>(&PathAllocCombine)},
      {"PathCchRemoveFileSpec", reinterpret_cast<FARPROC>(&PathCchRemoveFileSpec)}}},
    {L"kernel32.dll", L"C:\\Windows\\System32\\kernel32.dll", {}},
};

std::wstring lower(std::wstring text) {
    for (auto& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// The built-in module a name means: its file name, with or without ".dll", ignoring case.
BuiltinModule* builtin(const wchar_t* name) {
    // Only the last component counts, lowercased: "C:\Windows\KERNEL32" becomes "kernel32", which
    // matches "kernel32.dll" once ".dll" is added.
    std::wstring file = lower(name);
    const auto slash = file.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        file.erase(0, slash + 1);
    for (auto& module : kBuiltins) {
        const std::wstring known = module.name;
        if (file == known || file + L".dll" == known)
            return &module;
    }
    return nullptr;
}

BuiltinModule* builtin(HMODULE module) {
    for (auto& candidate : kBuiltins)
        if (module == static_cast<HMODULE>(&candidate))
            return &candidate;
    return nullptr;
}

// Modules loaded by LoadLibraryW and not yet freed as often, so that FreeLibrary of anything
// else fails instead of handing the dynamic linker a handle it never gave out.
struct Loaded {
    std::mutex lock;
    std::map<void*, int> references;
};

Loaded& loaded() {
    // Allocated once and never deleted, so the map stays usable by calls made while static objects
    // are destroyed at exit.
    static Loaded* instance = new Loaded;
    return *instance;
}

std::string nativeName(const wchar_t* name) {
    const std::wstring wide = name;
    // A bare name goes to UTF-8 unchanged, so dlopen searches for it; a name with a slash,
    // backslash or colon is mapped as a Windows path.
    return wide.find_first_of(L"\\/:") == std::wstring::npos ? platform::wideToUtf8(wide)
                                                             : platform::windowsToNativePath(wide);
}

} // namespace

HMODULE LoadLibraryW(const wchar_t* name) {
    if (name == nullptr || *name == L'\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (BuiltinModule* module = builtin(name))
        return module;
    // RTLD_NOW resolves every symbol now, so an unresolvable library fails here rather than at a
    // later call.
    void* handle = ::dlopen(nativeName(name).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    Loaded& l = loaded();
    std::lock_guard guard(l.lock);
    // dlopen counts its own references as well, so each counted load is matched by one dlclose in
    // FreeLibrary.
    ++l.references[handle];
    return handle;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    if (module == nullptr || name == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (BuiltinModule* m = builtin(module)) {
        for (const Export& e : m->exports)
            if (e.name != nullptr && std::strcmp(e.name, name) == 0)
                return e.address;
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    ::dlerror();
    void* address = ::dlsym(module, name);
    if (address == nullptr)
        SetLastError(ERROR_PROC_NOT_FOUND);
    return address;
}

BOOL FreeLibrary(HMODULE module) {
    if (builtin(module) != nullptr)
        return TRUE;
    Loaded& l = loaded();
    {
        std::lock_guard guard(l.lock);
        const auto it = l.references.find(module);
        if (it == l.references.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Erasing at zero makes a further FreeLibrary of the same handle fail; dlclose runs after
        // the lock is released.
        if (--it->second == 0)
            l.references.erase(it);
    }
    if (::dlclose(module) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HMODULE GetModuleHandleW(const wchar_t* name) {
    if (name == nullptr)
        return ::dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
    if (BuiltinModule* module = builtin(name))
        return module;
    void* handle = ::dlopen(nativeName(name).c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    ::dlclose(handle); // a module handle holds no reference
    return handle;
}

namespace platform {

const wchar_t* builtinModulePath(HMODULE module) {
    const BuiltinModule* m = builtin(module);
    return m != nullptr ? m->path : nullptr;
}

} // namespace platform
