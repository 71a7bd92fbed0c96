/*
 * Tells the kind of one value of an SQL dump's row from its text: NULL, a decimal number, or a
 * text value. For a text value, sqlTextValue undoes its quoted, introducer, national, X'...' or 0x
 * form to give its bytes. readSqlLiteral reads one quoted literal, and quotedTexts calls it for
 * each literal in a run of adjacent ones. isKeptInSecretPlace builds on the NULL, number and
 * bare-word tests to decide whether a value standing where a secret goes is left as it is.
 */
#include "runtime/secrets/sql_values.h"

#include <algorithm>
#include <cctype>

namespace secrets {
namespace {

bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> fromHex(std::string_view digits) {
    // An odd count leaves its last digit without a byte. An empty run gives an empty text, so "0x"
    // alone is the empty value.
    if (digits.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = hexDigit(digits[i]);
        const int low = hexDigit(digits[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += static_cast<char>(high << 4 | low);
    }
    return bytes;
}

// The character a backslash escape stands for.
char unescaped(char c) {
    switch (c) {
    case '0':
        return '\0';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    case 'b':
        return '\b';
    case 'Z':
        return '\x1A';
    default:
        return c;
    }
}

// One or more adjacent quoted texts, from at to the end of value.
std::optional<std::string> quotedTexts(std::string_view value, std::size_t at) {
    if (at >= value.size())
        return std::nullopt;
    std::string text;
    while (at < value.size()) {
        // Anything other than a quote between or after the texts makes it no text value: 'ab' "cd"
        // gives abcd, while 'ab' x gives none.
        if (value[at] != '\'' && value[at] != '"')
            return std::nullopt;
        const SqlLiteral literal = readSqlLiteral(value, at, LiteralParts::Text);
        if (literal.close == std::string_view::npos)
            return std::nullopt;
        text += literal.text;
        for (at = literal.close + 1; at < value.size() && isBlank(value[at]);)
            ++at;
    }
    return text;
}

bool isWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}

bool isBareWord(std::string_view value) {
    return !value.empty() && std::all_of(value.begin(), value.end(), isWordChar);
}

// The words that stand for a value of their own, not for one written without its quotes.
bool isKeptWord(std::string_view word) {
    std::string lowered(word);
    for (char& c : lowered)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered == "default" || lowered == "true" || lowered == "false" || lowered == "unknown";
}

} // namespace

SqlLiteral readSqlLiteral(std::string_view statement, std::size_t open, LiteralParts parts) {
    SqlLiteral literal;
    const bool text = parts != LiteralParts::End;
    const bool starts = parts == LiteralParts::TextAndStarts;
    const char quote = statement[open];
    for (std::size_t at = open + 1; at < statement.size(); ++at) {
        const char c = statement[at];
        // One entry per character of text, at its first byte in the statement. An escape or a
        // doubled quote takes two bytes but one entry. With the closing entry there are
        // text.size() + 1 entries: 'a\nb' at 0 gives a, newline, b, starts {1, 2, 4, 5} and close
        // 5.
        if (starts)
            literal.starts.push_back(at);
        // A backslash that is the statement's last byte has nothing to escape and falls to the
        // next branch as an ordinary character.
        if (c == '\\' && at + 1 < statement.size()) {
            ++at;
            if (text)
                literal.text += unescaped(statement[at]);
        } else if (c != quote) {
            if (text)
                literal.text += c;
        } else if (at + 1 < statement.size() && statement[at + 1] == quote) {
            if (text)
                literal.text += quote;
            ++at;
        } else {
            if (starts)
                literal.starts.back() = at;
            literal.close = at;
            return literal;
        }
    }
    if (starts)
        literal.starts.push_back(statement.size());
    return literal;
}

bool isSqlNull(std::string_view value) {
    // Exactly four letters, case ignored, so blanks around NULL make it no match.
    return value.size() == 4 && std::toupper(static_cast<unsigned char>(value[0])) == 'N' &&
           std::toupper(static_cast<unsigned char>(value[1])) == 'U' &&
           std::toupper(static_cast<unsigned char>(value[2])) == 'L' &&
           std::toupper(static_cast<unsigned char>(value[3])) == 'L';
}

bool isSqlNumber(std::string_view value) {
    std::size_t at = 0;
    if (at < value.size() && (value[at] == '-' || value[at] == '+'))
        ++at;
    std::size_t digits = 0;
    for (; at < value.size() && isDigit(value[at]); ++at)
        ++digits;
    if (at < value.size() && value[at] == '.')
        for (++at; at < value.size() && isDigit(value[at]); ++at)
            ++digits;
    // The digits before and after the point count together: ".5" and "5." pass, while "." and "-"
    // fail.
    if (digits == 0)
        return false;
    if (at < value.size() && (value[at] == 'e' || value[at] == 'E')) {
        ++at;
        if (at < value.size() && (value[at] == '-' || value[at] == '+'))
            ++at;
        const std::size_t exponent = at;
        while (at < value.size() && isDigit(value[at]))
            ++at;
        // An exponent needs digits: "1e5" passes and "1e" fails. All of the value must then be
        // read, so "0x1F" stops at x and fails.
        if (at == exponent)
            return false;
    }
    return at == value.size();
}

std::optional<std::string> sqlTextValue(std::string_view value) {
    std::size_t at = 0;
    // A character-set introducer: _binary, _utf8mb4, _latin1 ...; or N for the national set.
    if (!value.empty() && value[0] == '_') {
        for (++at; at < value.size() &&
                   (std::isalnum(static_cast<unsigned char>(value[at])) || value[at] == '_');
             ++at) {
        }
        while (at < value.size() && isBlank(value[at]))
            ++at;
    } else if (value.size() > 1 && (value[0] == 'N' || value[0] == 'n') && value[1] == '\'') {
        at = 1;
    }
    // After "_binary 'ab'", at is on the quote past the blanks; after "N'ab'" it is 1.
    const std::string_view rest = value.substr(at);
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'))
        return fromHex(rest.substr(2));
    // X'4142' gives AB: the digits lie between the quotes, and the closing quote must end the
    // value.
    if (rest.size() >= 3 && (rest[0] == 'x' || rest[0] == 'X') && rest[1] == '\'' &&
        rest.back() == '\'')
        return fromHex(rest.substr(2, rest.size() - 3));
    return quotedTexts(value, at);
}

bool isKeptInSecretPlace(std::string_view value, bool numbersKept) {
    if (isSqlNull(value) || (numbersKept && isSqlNumber(value)))
        return true;
    // Digits are word characters, so when numbersKept is false a plain 123 is a bare word and is
    // not kept.
    if (isBareWord(value))
        return isKeptWord(value);
    for (std::size_t at = 0; at < value.size(); ++at) {
        const char c = value[at];
        if (c == '\'' || c == '"')
            return false;
        const bool afterWordChar =
            at > 0 && (std::isalnum(static_cast<unsigned char>(value[at - 1])) != 0 ||
                       value[at - 1] == '_' || value[at - 1] == '$');
        // A digit after a word character belongs to a name (col2, utf8mb4). Any other digit marks
        // a number literal inside the value: NOW() is kept, while ABS(-5) and VALUES(1) are not.
        if (isDigit(c) && !afterWordChar)
            return false;
    }
    return true;
}

} // namespace secrets
