// Stand-in of the panel's 7-Zip: runs the system's 7-Zip with the same arguments, Windows-form
// paths mapped to native ones. 7-Zip's exit code is the stand-in's.
#include "platform/text.h"
#include "standins/wintools/exec_program.h"
#include "standins/wintools/tool_support.h"

#include <cwctype>

namespace {

bool looksLikeWindowsPath(const std::wstring& argument) {
    return (argument.size() >= 2 && argument[1] == L':' && std::iswalpha(argument[0])) ||
           argument.find(L'\\') != std::wstring::npos;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = platform::utf8ToWide(argv[i]);
        arguments.push_back(looksLikeWindowsPath(argument) && argument[0] != L'-'
                                ? wintools::nativePath(argument)
                                : std::string(argv[i]));
    }
    return wintools::execFirstFound({"/usr/bin/7zz", "/usr/bin/7z", "/usr/bin/7za"}, arguments);
}
