#include "runtime/secrets/connection_string.h"

#include "runtime/secrets/sql_values.h"

#include <array>
#include <optional>

namespace secrets {
namespace {

using Range = std::pair<std::size_t, std::size_t>;

template <typename Char> Char lowered(Char c) {
    return c >= Char('A') && c <= Char('Z') ? Char(c - Char('A') + Char('a')) : c;
}

// Whether text, from at, starts with word (lower case) in any case.
template <typename Char>
bool startsWithLowered(std::basic_string_view<Char> text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lowered(text[at + i]) != Char(word[i]))
            return false;
    return true;
}

template <typename Char> bool isBlank(Char c) {
    return c == Char(' ') || c == Char('\t') || c == Char('\r') || c == Char('\n');
}

template <typename Char> bool isQuote(Char c) {
    return c == Char('\'') || c == Char('"');
}

// What may stand before a key.
template <typename Char> bool opensPair(Char c) {
    return c == Char(';') || isBlank(c) || isQuote(c);
}

template <typename Char> std::size_t skipBlanks(std::basic_string_view<Char> text, std::size_t at) {
    while (at < text.size() && isBlank(text[at]))
        ++at;
    return at;
}

// How a connection string is read: as text, or in an SQL statement outside its literals, where
// "password = ..." and "Password='...'" are SQL's own assignments: there a key is followed by its
// "=" at once, and a value is bare (up to a ";" or a quote) or in braces.
enum class Reading { Text, OutsideSqlLiterals };

// Where the value of a key at position at starts (past the key, its "=" and the blanks around
// it); none when no key starts there. The character before at is not looked at.
template <typename Char>
std::optional<std::size_t> valueStart(std::basic_string_view<Char> text, std::size_t at,
                                      Reading reading) {
    static constexpr std::array<std::string_view, 2> kKeys = {"pwd", "password"};
    const bool blanks = reading == Reading::Text;
    for (const std::string_view key : kKeys) {
        if (!startsWithLowered(text, at, key))
            continue;
        const std::size_t equals = blanks ? skipBlanks(text, at + key.size()) : at + key.size();
        if (equals < text.size() && text[equals] == Char('='))
            return blanks ? skipBlanks(text, equals + 1) : equals + 1;
    }
    return std::nullopt;
}

// Where the value that starts at start ends: past the brace or quote that closes it, at the
// ";" after a bare one (outside SQL literals at a quote too), else at the text's end.
template <typename Char>
std::size_t valueEnd(std::basic_string_view<Char> text, std::size_t start, Reading reading) {
    if (start == text.size())
        return start;
    const bool quotesAllowed = reading == Reading::Text;
    const Char open = text[start];
    if (open == Char('{') || (quotesAllowed && isQuote(open))) {
        const Char close = open == Char('{') ? Char('}') : open;
        for (std::size_t at = start + 1; at < text.size(); ++at) {
            if (text[at] != close)
                continue;
            if (at + 1 < text.size() && text[at + 1] == close)
                ++at; // a doubled closing character stands for one
            else
                return at + 1;
        }
        return text.size();
    }
    std::size_t end = start;
    while (end < text.size() && text[end] != Char(';') && (quotesAllowed || !isQuote(text[end])))
        ++end;
    return end;
}

// Whether a key's name is anywhere in text: most statements and literals hold none, and are not
// read further.
bool mayHoldKey(std::string_view text) {
    for (std::size_t at = 0; at + 3 <= text.size(); ++at)
        if ((text[at] | 0x20) == 'p' &&
            (startsWithLowered(text, at, "pwd") || startsWithLowered(text, at, "passw")))
            return true;
    return false;
}

// The password whose key starts at position at, if one does.
template <typename Char>
std::optional<Range> passwordAt(std::basic_string_view<Char> text, std::size_t at,
                                Reading reading) {
    const Char first = lowered(text[at]);
    if (first != Char('p') || (at > 0 && !opensPair(text[at - 1])))
        return std::nullopt;
    const auto start = valueStart(text, at, reading);
    if (!start)
        return std::nullopt;
    return Range(*start, valueEnd(text, *start, reading));
}

// Adds the password at position at to values when one is there; at is then its end.
template <typename Char>
void takePasswordAt(std::basic_string_view<Char> text, std::size_t& at, Reading reading,
                    std::vector<Range>& values) {
    const auto password = passwordAt(text, at, reading);
    if (!password)
        return;
    if (password->second > password->first)
        values.push_back(*password);
    at = password->second > at ? password->second - 1 : at;
}

} // namespace

template <typename Char>
std::vector<Range> connectionStringPasswords(std::basic_string_view<Char> text) {
    std::vector<Range> values;
    for (std::size_t at = 0; at < text.size(); ++at)
        takePasswordAt(text, at, Reading::Text, values);
    return values;
}

template std::vector<Range> connectionStringPasswords<char>(std::string_view text);
template std::vector<Range> connectionStringPasswords<wchar_t>(std::wstring_view text);

std::vector<Range> connectionStringPasswordsInSql(std::string_view statement) {
    std::vector<Range> values;
    if (!mayHoldKey(statement))
        return values;
    for (std::size_t at = 0; at < statement.size(); ++at) {
        if (!isQuote(statement[at])) {
            takePasswordAt(statement, at, Reading::OutsideSqlLiterals, values);
            continue;
        }
        // Only a literal that names a key is read with its escapes undone.
        std::size_t close = readSqlLiteral(statement, at, LiteralParts::End).close;
        if (close == std::string_view::npos)
            close = statement.size();
        if (mayHoldKey(statement.substr(at, close - at))) {
            const SqlLiteral literal = readSqlLiteral(statement, at);
            for (const auto& [begin, end] :
                 connectionStringPasswords(std::string_view(literal.text)))
                values.emplace_back(literal.starts[begin], literal.starts[end]);
        }
        at = close;
    }
    return values;
}

} // namespace secrets
