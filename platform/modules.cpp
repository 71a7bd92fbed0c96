/*
 * Answers module and process queries from /proc and the dynamic linker. File names come from each
 * handle's link map, or from /proc/self/exe for the program. The command line is rebuilt once from
 * /proc/self/cmdline, and symbol lookups walk the loaded objects with dl_iterate_phdr. Built-in
 * modules are answered with their table paths, and the error mode is only stored.
 */
#include "platform/modules.h"

#include "platform/command_line.h"
#include "platform/errors.h"
#include "platform/libraries.h"
#include "platform/path_map.h"
#include "platform/text.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <link.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string programPath() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

std::string modulePath(HMODULE module) {
    if (module == nullptr)
        return programPath();
    link_map* map = nullptr;
    if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return {};
    // The main program's link map entry has an empty name, so its path comes from /proc/self/exe.
    return map->l_name != nullptr && *map->l_name != 0 ? map->l_name : programPath();
}

std::wstring readCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::wstring line;
    std::size_t start = 0;
    // Arguments are NUL-terminated: "prog\0a b\0" yields "prog" and "a b", each quoted and joined
    // by one space.
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos)
            end = raw.size();
        if (!line.empty())
            line += L' ';
        line +=
            platform::quoteWindowsArgument(platform::utf8ToWide(raw.substr(start, end - start)));
        start = end + 1;
    }
    return line;
}

std::atomic<UINT> g_errorMode{0};

} // namespace

DWORD GetModuleFileNameW(HMODULE module, wchar_t* buffer, DWORD size) {
    const wchar_t* builtinPath = platform::builtinModulePath(module);
    const std::string native = builtinPath != nullptr ? std::string() : modulePath(module);
    if (builtinPath == nullptr && native.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::wstring path =
        builtinPath != nullptr ? builtinPath : platform::nativeToWindowsPath(native);
    // At most size - 1 characters fit beside the terminator. A 10-character path with size 5
    // stores 4 and returns 5 with ERROR_INSUFFICIENT_BUFFER; with size 11 it stores 10 and returns
    // 10.
    const DWORD stored = path.size() < size ? static_cast<DWORD>(path.size()) : size - 1;
    path.copy(buffer, stored);
    buffer[stored] = L'\0';
    SetLastError(stored < path.size() ? ERROR_INSUFFICIENT_BUFFER : ERROR_SUCCESS);
    return stored < path.size() ? size : stored;
}

const wchar_t* GetCommandLineW() {
    // Built on the first call; the pointer stays valid for the life of the process.
    static const std::wstring commandLine = readCommandLine();
    return commandLine.c_str();
}

UINT SetErrorMode(UINT mode) {
    return g_errorMode.exchange(mode);
}
UINT GetErrorMode() {
    return g_errorMode.load();
}

namespace platform {

void forEachModuleSymbol(const char* name, const std::function<bool(void*)>& visit) {
    std::vector<std::string> modules;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            static_cast<std::vector<std::string>*>(data)->emplace_back(
                info->dlpi_name != nullptr ? info->dlpi_name : "");
            return 0;
        },
        &modules);
    // dlsym on a handle also searches that module's dependencies, so one definition can turn up
    // through several modules; seen passes each address to visit once.
    std::set<void*> seen;
    for (std::size_t i = 0; i < modules.size(); ++i) {
        // The first entry is the program, whose handle is the null name.
        const bool program = i == 0;
        if (!program && modules[i].empty())
            continue;
        void* handle = ::dlopen(program ? nullptr : modules[i].c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (handle == nullptr)
            continue;
        void* address = ::dlsym(handle, name);
        ::dlclose(handle);
        if (address != nullptr && seen.insert(address).second && visit(address))
            return;
    }
}

} // namespace platform
