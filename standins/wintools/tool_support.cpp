/*
 * Helpers shared by the tools: argument reading with environment references expanded, mapping
 * between Windows and native paths, option matching without regard to case, and UTF-8 output to
 * stdout.
 */
#include "standins/wintools/tool_support.h"

#include "platform/environment.h"
#include "platform/path_map.h"
#include "platform/text.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>

namespace wintools {

std::vector<std::wstring> expandedArguments(int argc, char** argv) {
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i) {
        const std::wstring raw = platform::utf8ToWide(argv[i]);
        // The first call returns the length needed, including the terminating null; the second
        // call fills the string. The resize then drops the null, and a size of 0 gives an empty
        // argument.
        const DWORD size = ExpandEnvironmentStringsW(raw.c_str(), nullptr, 0);
        std::wstring expanded(size, L'\0');
        ExpandEnvironmentStringsW(raw.c_str(), expanded.data(), size);
        expanded.resize(size > 0 ? size - 1 : 0);
        arguments.push_back(expanded);
    }
    return arguments;
}

std::string nativePath(const std::wstring& argument) {
    std::wstring path;
    // Every double quote is removed, wherever it is, not only at the ends.
    for (wchar_t c : argument)
        if (c != L'"')
            path += c;
    // A native folder with Windows-form parts after it ("/srv/tovix\admin\logs\*.log"): the
    // backslashes separate folders there too.
    if (!path.empty() && path[0] == L'/')
        std::replace(path.begin(), path.end(), L'\\', L'/');
    return platform::windowsToNativePath(path);
}

std::wstring windowsPath(const std::string& native) {
    return platform::nativeToWindowsPath(native);
}

// True only when both strings have the same length and match without regard to case. For example
// "/Y" matches "/y", but "/YES" does not.
bool sameOption(const std::wstring& a, const wchar_t* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != 0; ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return i == a.size() && b[i] == 0;
}

void print(const std::wstring& text) {
    std::fputs(platform::wideToUtf8(text).c_str(), stdout);
}

// Returns code so that a caller can print the message and return its exit code in one step.
int fail(const std::wstring& message, int code) {
    print(message + L"\n");
    return code;
}

} // namespace wintools
