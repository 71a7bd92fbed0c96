/*
 * Converts between a settings entry and one text line. renderEntry writes each field bare when it
 * would read back unchanged, and quoted with escapes otherwise. parseEntry takes a quoted or bare
 * name, the '=', then a quoted or bare value, and reports the first thing it cannot read. kEscapes
 * serves both directions, so every escape that is written is one that is read.
 */
#include "standins/tovixsrv/settings_line.h"

#include "platform/text.h"

#include <algorithm>
#include <charconv>
#include <cwchar>
#include <iterator>

namespace tovixsrv {

namespace {

// DEL counts as a control character; characters from 0x80 up are written as UTF-8 without
// escaping.
bool isControl(wchar_t c) {
    return c < 0x20 || c == 0x7F;
}

// A value needs quotes in fewer cases than a name: a value such as =x or ;x stays bare, because
// the value is everything after the name's '='.
bool needsQuotes(const std::wstring& text, bool name) {
    if (name && (text.empty() || text[0] == L'#' || text[0] == L';' || text[0] == L'['))
        return true;
    if (!text.empty() && text[0] == L'"')
        return true;
    for (const wchar_t c : text)
        if (isControl(c) || (name && c == L'='))
            return true;
    return false;
}

// The characters with an escape of their own, and the letter after the backslash.
const struct {
    wchar_t character;
    char letter;
} kEscapes[] = {{L'\\', '\\'}, {L'"', '"'}, {L'\n', 'n'}, {L'\r', 'r'}, {L'\t', 't'}};

// A tab becomes \t, U+0001 becomes \x01 and U+007F becomes \x7F; the four-character escape plus
// its terminator fits in hex[5].
std::string quoted(const std::wstring& text) {
    std::wstring out = L"\"";
    for (const wchar_t c : text) {
        const auto escape = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                         [c](const auto& e) { return e.character == c; });
        if (escape != std::end(kEscapes)) {
            out += L'\\';
            out += static_cast<wchar_t>(escape->letter);
        } else if (isControl(c)) {
            wchar_t hex[5];
            std::swprintf(hex, 5, L"\\x%02X", static_cast<unsigned>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return platform::wideToUtf8(out + L'"');
}

std::string field(const std::wstring& text, bool name) {
    return needsQuotes(text, name) ? quoted(text) : platform::wideToUtf8(text);
}

// Reads the quoted text that starts at line[pos] (the opening quote); pos ends after the
// closing quote.
std::optional<std::wstring> unquote(const std::string& line, std::size_t& pos,
                                    std::string& problem) {
    // Unescaped bytes collect as UTF-8 and are converted only at the closing quote, so multi-byte
    // characters pass through; \xHH adds a single byte.
    std::string bytes;
    for (++pos; pos < line.size(); ++pos) {
        const char c = line[pos];
        if (c == '"') {
            ++pos;
            return platform::utf8ToWide(bytes);
        }
        if (c != '\\') {
            bytes += c;
            continue;
        }
        if (++pos == line.size())
            break;
        const char letter = line[pos];
        const auto escape = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                         [letter](const auto& e) { return e.letter == letter; });
        if (escape != std::end(kEscapes)) {
            bytes += static_cast<char>(escape->character);
            continue;
        }
        unsigned code = 0;
        const char* digits = line.data() + pos + 1;
        // from_chars must consume exactly two hex digits, so \x4 followed by a quote, or \xG1, is
        // refused.
        if (letter == 'x' && pos + 2 < line.size() &&
            std::from_chars(digits, digits + 2, code, 16).ptr == digits + 2) {
            bytes += static_cast<char>(code);
            pos += 2;
            continue;
        }
        problem = letter == 'x' ? "\\x needs two hexadecimal digits"
                                : std::string("unknown escape \\") + letter;
        return std::nullopt;
    }
    problem = "a quoted text has no closing quote";
    return std::nullopt;
}

} // namespace

std::string renderEntry(const std::wstring& name, const std::wstring& value) {
    return field(name, true) + '=' + field(value, false);
}

std::optional<SettingsEntry> parseEntry(const std::string& line, std::string& problem) {
    SettingsEntry entry;
    std::size_t pos = 0;
    if (!line.empty() && line[0] == '"') {
        auto name = unquote(line, pos, problem);
        if (!name)
            return std::nullopt;
        entry.name = std::move(*name);
    } else {
        pos = line.find('=');
        // An unquoted name runs to the first '=', so it never contains one; a line that starts
        // with '=' has an empty name and is refused.
        if (pos == std::string::npos || pos == 0) {
            problem = "expected name=value";
            return std::nullopt;
        }
        entry.name = platform::utf8ToWide(line.substr(0, pos));
    }
    // For "a=b"=x, unquote leaves pos on the '=' after the closing quote; a quoted name followed
    // by anything else is refused here.
    if (pos >= line.size() || line[pos] != '=') {
        problem = "expected '=' after the name";
        return std::nullopt;
    }
    ++pos;
    // A quoted value must end the line. An unquoted value is the rest of the line taken as it is,
    // backslashes and inner quotes included.
    if (pos < line.size() && line[pos] == '"') {
        auto value = unquote(line, pos, problem);
        if (!value)
            return std::nullopt;
        if (pos != line.size()) {
            problem = "text follows the closing quote of the value";
            return std::nullopt;
        }
        entry.value = std::move(*value);
    } else {
        entry.value = platform::utf8ToWide(line.substr(pos));
    }
    return entry;
}

} // namespace tovixsrv
