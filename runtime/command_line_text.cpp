/*
 * Quoting follows the backslash-and-quote rules of Windows command lines, and masking reuses it.
 * maskPasswords splits the text into arguments, hides the values of those whose name part names a
 * password, and quotes each argument again. hidePasswordArguments blanks the same values in argv
 * in place.
 */
#include "runtime/command_line_text.h"

#include "platform/command_line.h"
#include "platform/modules.h"
#include "platform/text.h"
#include "runtime/text.h"

#include <cstring>
#include <cwctype>
#include <deque>

namespace {

constexpr const wchar_t* kQuotingSet = L"\"&<>[]{}^=;!'+,`~|";
constexpr const wchar_t* kPasswordMarkers[] = {L"password", L"passwd", L"pwd"};

bool needsQuotes(const std::wstring& argument) {
    for (wchar_t c : argument)
        if (iswspace(c) || (c != 0 && std::wcschr(kQuotingSet, c) != nullptr))
            return true;
    return false;
}

} // namespace

bool namesPassword(const std::wstring& name) {
    std::wstring lower = name;
    // Lower-casing makes the match case-blind, so DB_PWD and UserPassword both count.
    for (auto& c : lower)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    for (const wchar_t* marker : kPasswordMarkers)
        if (lower.find(marker) != std::wstring::npos)
            return true;
    return false;
}

std::wstring quoteArgument(const std::wstring& argument) {
    if (!needsQuotes(argument))
        return argument;
    std::wstring reversed; // built from the last character to the first
    bool escapeBackslashes = true;
    for (auto it = argument.rbegin(); it != argument.rend(); ++it) {
        reversed += *it;
        if (*it == L'"') {
            reversed += L'\\';
            escapeBackslashes = true;
        } else if (*it == L'\\' && escapeBackslashes) {
            reversed += L'\\';
        } else {
            escapeBackslashes = false;
        }
    }
    return L"\"" + std::wstring(reversed.rbegin(), reversed.rend()) + L"\"";
}

std::wstring trimWhitespace(const std::wstring& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && iswspace(text[begin]))
        ++begin;
    while (end > begin && iswspace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::vector<std::wstring> splitCommandLine(const std::wstring& commandLine) {
    if (trimWhitespace(commandLine).empty())
        return {moduleName(nullptr)};
    return platform::splitWindowsCommandLine(commandLine, true);
}

std::wstring maskPasswords(const std::wstring& commandLine) {
    // Every token is read by the argument rules: a program-name reading of the first token
    // would cut a quoted password value apart and show part of it.
    std::wstring masked;
    for (const auto& argument : platform::splitWindowsCommandLine(commandLine, false)) {
        // For pwd=abc the pieces are pwd and abc, so hidden is pwd=*; since it holds '=', it is
        // quoted as "pwd=*". Each further piece adds another =*.
        const auto pieces = split(argument, L"=");
        if (!pieces.empty() && namesPassword(pieces[0])) {
            std::wstring hidden = quoteArgument(pieces[0]);
            for (std::size_t i = 1; i < pieces.size(); ++i)
                hidden += L"=*";
            masked += quoteArgument(hidden);
        } else {
            masked += quoteArgument(argument);
        }
        masked += L' ';
    }
    return trimWhitespace(masked);
}

void hidePasswordArguments(int argc, char** argv) {
    (void)GetCommandLineW(); // read now, while it still holds every argument
    // The copies live as long as the process, as the vector they replace does.
    static auto* copies = new std::deque<std::string>;
    for (int i = 1; i < argc; ++i) {
        char* const equals = std::strchr(argv[i], '=');
        if (equals == nullptr || equals[1] == '\0' ||
            !namesPassword(platform::utf8ToWide(std::string(argv[i], equals))))
            continue;
        // A deque keeps earlier elements in place as new ones are appended, so the argv entries
        // already redirected stay valid.
        copies->emplace_back(argv[i]);
        argv[i] = copies->back().data();
        std::memset(equals + 1, 0, std::strlen(equals + 1));
    }
}
