/*
 * Splits a command line by the Windows rules and quotes one argument so that splitting gives it
 * back. One index moves through the string: blanks between tokens are skipped, and each reader
 * stops at the first blank outside quotes.
 */
#include "platform/command_line.h"

namespace platform {
namespace {

bool isBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

void skipBlanks(const std::wstring& s, std::size_t& i) {
    while (i < s.size() && isBlank(s[i]))
        ++i;
}

// Quotes are dropped and only toggle grouping, so "C:\My Dir"\app yields C:\My Dir\app.
std::wstring readProgramName(const std::wstring& s, std::size_t& i) {
    std::wstring token;
    bool quoted = false;
    for (; i < s.size(); ++i) {
        if (s[i] == L'"')
            quoted = !quoted;
        else if (!quoted && isBlank(s[i]))
            break;
        else
            token += s[i];
    }
    return token;
}

std::wstring readArgument(const std::wstring& s, std::size_t& i) {
    std::wstring token;
    bool quoted = false;
    while (i < s.size()) {
        const wchar_t c = s[i];
        // A backslash run matters only before a quote: four then a quote give two and toggle
        // quoting, three then a quote give one and a literal quote, three before a letter stay
        // three.
        if (c == L'\\') {
            std::size_t backslashes = 0;
            while (i < s.size() && s[i] == L'\\')
                ++backslashes, ++i;
            if (i < s.size() && s[i] == L'"') {
                // With an even run the quote is left unread, so the next pass toggles quoting with
                // it.
                token.append(backslashes / 2, L'\\');
                if (backslashes % 2 == 1) {
                    token += L'"';
                    ++i;
                }
            } else {
                token.append(backslashes, L'\\');
            }
        } else if (c == L'"') {
            // Inside quotes a doubled quote gives one quote and stays quoted; outside, "" opens
            // and closes, giving an empty argument.
            if (quoted && i + 1 < s.size() && s[i + 1] == L'"') {
                token += L'"';
                i += 2;
            } else {
                quoted = !quoted;
                ++i;
            }
        } else if (!quoted && isBlank(c)) {
            break;
        } else {
            token += c;
            ++i;
        }
    }
    return token;
}

} // namespace

std::vector<std::wstring> splitWindowsCommandLine(const std::wstring& commandLine,
                                                  bool firstIsProgramName) {
    std::vector<std::wstring> arguments;
    std::size_t i = 0;
    skipBlanks(commandLine, i);
    while (i < commandLine.size()) {
        arguments.push_back(arguments.empty() && firstIsProgramName
                                ? readProgramName(commandLine, i)
                                : readArgument(commandLine, i));
        skipBlanks(commandLine, i);
    }
    return arguments;
}

std::wstring quoteWindowsArgument(const std::wstring& argument) {
    // An empty argument is quoted, since an empty unquoted token would vanish in the split.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes wait until the next character is known: before a quote each is doubled and
        // one more escapes it, so one backslash and a quote become three and the quote.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // The closing quote follows trailing backslashes, so they are doubled as well.
    quoted.append(2 * backslashes, L'\\');
    quoted += L'"';
    return quoted;
}

} // namespace platform
