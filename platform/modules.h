// Modules of the process: their file paths, the process command line, and the lookup of a
// data symbol in every loaded module.
#pragma once

#include "platform/win_types.h"

#include <functional>
#include <string>

// Copies the module's path (Windows form; null module: the program) into buffer, cut to size - 1
// characters and terminated; returns the characters stored, 0 on failure (last error set).
DWORD GetModuleFileNameW(HMODULE module, wchar_t* buffer, DWORD size);

// The command line of the process: the program as started and every argument, each quoted
// so that the Windows splitting rules give the arguments back.
const wchar_t* GetCommandLineW();

constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
constexpr UINT SEM_NOGPFAULTERRORBOX = 0x0002;
// Kept for the programs that set it; no dialog boxes exist here. Returns the previous mode.
UINT SetErrorMode(UINT mode);
UINT GetErrorMode();

namespace platform {

// Calls visit with the address of the named data symbol in every loaded module that exports
// it, in load order (the program first); stops when visit returns true.
void forEachModuleSymbol(const char* name, const std::function<bool(void* address)>& visit);

} // namespace platform
