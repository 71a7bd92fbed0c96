#include "runtime/secrets/statement_masking.h"

#include "platform/text.h"
#include "runtime/secrets/connection_string.h"
#include "runtime/secrets/secret_names.h"
#include "runtime/secrets/sql_assignments.h"
#include "runtime/secrets/sql_dump_masking.h"
#include "runtime/secrets/sql_tokens.h"
#include "runtime/secrets/sql_values.h"

#include <array>
#include <utility>
#include <vector>

namespace secrets {
namespace {

// The rows and assignments of the statement masked, line by line as a dump's; held is set when
// one held a secret.
std::string maskRowsAndAssignments(std::string_view statement, std::string_view maskedValue,
                                   bool& held) {
    SqlDumpMasker masker(nullptr, maskedValue);
    std::string masked;
    masked.reserve(statement.size());
    bool first = true;
    const auto takeReady = [&] {
        for (std::string line; masker.nextLine(line); first = false) {
            if (!first)
                masked += '\n';
            masked += line;
        }
    };
    for (std::size_t start = 0;;) {
        const std::size_t feed = statement.find('\n', start);
        masker.addLine(statement.substr(start, feed - start));
        takeReady();
        if (feed == std::string_view::npos)
            break;
        start = feed + 1;
    }
    masker.finish();
    takeReady();
    held = held || !masker.maskedByTable().empty();
    return masked;
}

std::size_t skipBlanks(std::string_view text, std::size_t at) {
    while (at < text.size() && isSqlBlank(text[at]))
        ++at;
    return at;
}

bool isQuote(char c) {
    return c == '\'' || c == '"';
}

// The position of the quote that ends the literal opened at open, or npos.
std::size_t literalEnd(std::string_view text, std::size_t open) {
    return readSqlLiteral(text, open, LiteralParts::End).close;
}

// The opening quote of the literal of SET PASSWORD [FOR account] = '...' at position at, or
// npos. The account (names and quoted texts) is at most kLongestAccount characters long.
std::size_t setPasswordLiteralAt(std::string_view text, std::size_t at) {
    constexpr std::size_t kLongestAccount = 256;
    std::size_t i = skipBlanks(text, at + 3);
    if (!startsWithSqlWord(text, i, "password"))
        return std::string_view::npos;
    i = skipBlanks(text, i + 8);
    if (startsWithSqlWord(text, i, "for")) {
        const std::size_t limit = i + kLongestAccount;
        for (i += 3; i < text.size() && i < limit && text[i] != '='; ++i)
            if (isQuote(text[i]) && (i = literalEnd(text, i)) == std::string_view::npos)
                return std::string_view::npos;
    }
    if (i >= text.size() || text[i] != '=')
        return std::string_view::npos;
    i = skipBlanks(text, i + 1);
    return i < text.size() && isQuote(text[i]) ? i : std::string_view::npos;
}

// The opening quote of a password literal introduced by a keyword at position at, or npos:
// PASSWORD('...'), IDENTIFIED BY [PASSWORD] '...', SET PASSWORD [FOR account] = '...'.
std::size_t passwordLiteralAt(std::string_view text, std::size_t at) {
    const char first = text[at] | 0x20; // ASCII letters in lower case
    if (first != 's' && first != 'p' && first != 'i')
        return std::string_view::npos;
    if (startsWithSqlWord(text, at, "set"))
        return setPasswordLiteralAt(text, at);
    if (startsWithSqlWord(text, at, "password")) {
        std::size_t i = skipBlanks(text, at + 8);
        if (i < text.size() && text[i] == '(') {
            i = skipBlanks(text, i + 1);
            if (i < text.size() && isQuote(text[i]))
                return i;
        }
        return std::string_view::npos;
    }
    if (!startsWithSqlWord(text, at, "identified"))
        return std::string_view::npos;
    std::size_t i = skipBlanks(text, at + 10);
    if (!startsWithSqlWord(text, i, "by"))
        return std::string_view::npos;
    i = skipBlanks(text, i + 2);
    if (startsWithSqlWord(text, i, "password"))
        i = skipBlanks(text, i + 8);
    return i < text.size() && isQuote(text[i]) ? i : std::string_view::npos;
}

// The closing quote of a literal opened at position at that holds a PEM private key (the end
// of the text when it is not closed), or npos.
std::size_t privateKeyLiteralAt(std::string_view text, std::size_t at) {
    static constexpr std::string_view kBegin = "-----BEGIN";
    static constexpr std::string_view kPrivateKey = "PRIVATE KEY-----";
    if (!isQuote(text[at]) || text.compare(at + 1, kBegin.size(), kBegin) != 0)
        return std::string_view::npos;
    const std::size_t close = literalEnd(text, at);
    const std::size_t end = close == std::string_view::npos ? text.size() : close;
    if (text.substr(at, end - at).find(kPrivateKey) == std::string_view::npos)
        return std::string_view::npos;
    return end;
}

// The literals that hold a password or a private key masked whole; held is set when there was
// one.
std::string maskPasswordLiterals(std::string_view statement, std::string_view maskedValue,
                                 bool& held) {
    std::string masked;
    masked.reserve(statement.size());
    for (std::size_t i = 0; i < statement.size();) {
        std::size_t open = std::string_view::npos;
        std::size_t close = privateKeyLiteralAt(statement, i);
        if (close != std::string_view::npos) {
            open = i;
        } else if (i == 0 || !isSqlWordChar(statement[i - 1])) {
            open = passwordLiteralAt(statement, i);
            if (open != std::string_view::npos) {
                close = literalEnd(statement, open);
                if (close == std::string_view::npos)
                    close = statement.size();
            }
        }
        if (open == std::string_view::npos) {
            masked += statement[i++];
            continue;
        }
        masked.append(statement.substr(i, open - i));
        masked += maskedValue;
        held = true;
        i = close + 1;
    }
    return masked;
}

// Whether the statement holds a word that opens comparisons (WHERE, HAVING, ON): only then
// are they looked for.
bool mayCompare(std::string_view statement) {
    for (std::size_t i = 0; i < statement.size(); ++i) {
        if (i > 0 && isSqlWordChar(statement[i - 1]))
            continue;
        switch (statement[i] | 0x20) { // ASCII letters in lower case
        case 'w':
            if (startsWithSqlWord(statement, i, "where"))
                return true;
            break;
        case 'h':
            if (startsWithSqlWord(statement, i, "having"))
                return true;
            break;
        case 'o':
            if (startsWithSqlWord(statement, i, "on"))
                return true;
            break;
        }
    }
    return false;
}

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

// Each range of text (in order, apart) replaced by the text given.
void replaceRanges(std::string& text, const Ranges& ranges, std::string_view replacement) {
    std::string replaced;
    replaced.reserve(text.size());
    std::size_t from = 0;
    for (const auto& [begin, end] : ranges) {
        replaced.append(text, from, begin - from);
        replaced += replacement;
        from = end;
    }
    replaced.append(text, from);
    text = std::move(replaced);
}

// The secret values the statement compares with a column masked whole; held is set when there
// was one.
std::string maskComparisons(std::string statement, std::string_view maskedValue, bool& held) {
    if (!mayCompare(statement) || !mayNameSecret(statement))
        return statement;
    const Ranges secret = findSecretComparisons(statement);
    if (secret.empty())
        return statement;
    held = true;
    replaceRanges(statement, secret, maskedValue);
    return statement;
}

// The passwords of connection strings masked in place; held is set when there was one.
void maskConnectionStrings(std::string& statement, std::string_view maskedValue, bool& held) {
    const Ranges passwords = connectionStringPasswordsInSql(statement);
    if (passwords.empty())
        return;
    held = true;
    // In place the value goes without its quotes.
    const std::string_view inner = maskedValue.size() >= 2 && isQuote(maskedValue.front())
                                       ? maskedValue.substr(1, maskedValue.size() - 2)
                                       : maskedValue;
    replaceRanges(statement, passwords, inner);
}

// Whether the ASCII word (lower case) starts at position at, in any letter case.
bool asciiWordAt(std::wstring_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        wchar_t c = text[at + i];
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != static_cast<wchar_t>(word[i]))
            return false;
    }
    return true;
}

// A quick look for what masking acts on: a statement that writes rows or assignments or
// compares values, the password keywords, the key marker. False means the statement holds no
// secret.
bool mayHoldSecret(std::wstring_view statement) {
    static constexpr std::array<std::string_view, 10> kMarkers = {
        "insert", "replace", "update",     "where",      "having",
        "join",   "passw",   "identified", "-----begin", "pwd"};
    static constexpr std::wstring_view kFirsts = L"iruwhjp-";
    for (std::size_t i = 0; i < statement.size(); ++i) {
        const wchar_t c = statement[i];
        const wchar_t lower = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
        if (kFirsts.find(lower) == std::wstring_view::npos)
            continue;
        for (const std::string_view marker : kMarkers)
            if (static_cast<wchar_t>(marker[0]) == lower && asciiWordAt(statement, i, marker))
                return true;
    }
    return false;
}

} // namespace

ShownStatement<std::string> showStatement(std::string_view statement,
                                          std::string_view maskedValue) {
    ShownStatement<std::string> shown;
    bool& held = shown.heldSecret;
    shown.text = maskPasswordLiterals(
        maskComparisons(maskRowsAndAssignments(statement, maskedValue, held), maskedValue, held),
        maskedValue, held);
    maskConnectionStrings(shown.text, maskedValue, held);
    return shown;
}

ShownStatement<std::wstring> showStatement(std::wstring_view statement) {
    if (!mayHoldSecret(statement))
        return {std::wstring(statement), false};
    const std::string text = platform::wideToUtf8(statement);
    const ShownStatement<std::string> shown = showStatement(text);
    return {shown.text == text ? std::wstring(statement) : platform::utf8ToWide(shown.text),
            shown.heldSecret};
}

std::string maskStatement(std::string_view statement, std::string_view maskedValue) {
    return showStatement(statement, maskedValue).text;
}

std::wstring maskStatement(std::wstring_view statement) {
    return showStatement(statement).text;
}

} // namespace secrets
