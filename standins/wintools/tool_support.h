// What the stand-in tools share: their arguments in the Windows manner, paths between the
// Windows form and the native one, and output.
#pragma once

#include <string>
#include <vector>

namespace wintools {

// argv[1..] as wide text with every %NAME% of a defined variable expanded, as the command
// interpreter does before it runs a command.
std::vector<std::wstring> expandedArguments(int argc, char** argv);

// A path argument as a file name: quotes removed, then mapped to the native form; in a native
// path too a backslash separates folders.
std::string nativePath(const std::wstring& argument);
// A native path shown in Windows form.
std::wstring windowsPath(const std::string& native);

// Whether two option texts are equal ignoring case.
bool sameOption(const std::wstring& a, const wchar_t* b);

// Writes wide text to standard output in UTF-8.
void print(const std::wstring& text);
// Writes the message to standard output and returns code (the tools report errors there, as
// their originals do).
int fail(const std::wstring& message, int code);

} // namespace wintools
