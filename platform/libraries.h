// Loading modules by name. Shared objects load with dlopen (a name with a folder is a Windows-
// form path mapped at the file boundary; a bare name is searched as the dynamic linker does).
// A few system modules are built in: "api-ms-win-core-path-l1-1-0.dll" exports the long-path
// functions of shell_path.h, "kernel32.dll" exports nothing further; their handles are never
// unloaded.
#pragma once

#include "platform/win_types.h"

using FARPROC = void*;

// Null with ERROR_MOD_NOT_FOUND (or the file's error) on failure.
HMODULE LoadLibraryW(const wchar_t* name);
// Null with ERROR_PROC_NOT_FOUND when the module does not export the name.
FARPROC GetProcAddress(HMODULE module, const char* name);
// FALSE with ERROR_INVALID_HANDLE for a handle that is not loaded.
BOOL FreeLibrary(HMODULE module);
// A module that is already loaded, without loading it; null (ERROR_MOD_NOT_FOUND) otherwise.
HMODULE GetModuleHandleW(const wchar_t* name);

namespace platform {

// The Windows-form path of a built-in module ("C:\Windows\System32\" + its name), or null when
// module is not one.
const wchar_t* builtinModulePath(HMODULE module);

} // namespace platform
