#include "runtime/secrets/statement_masking.h"

#include "platform/text.h"
#include "runtime/secrets/connection_string.h"
#include "runtime/secrets/secret_names.h"
#include "runtime/secrets/server_quoted_values.h"
#include "runtime/secrets/sql_assignments.h"
#include "runtime/secrets/sql_dump_masking.h"
#include "runtime/secrets/sql_tokens.h"
#include "runtime/secrets/sql_values.h"

#include <algorithm>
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

// The values findShownSecrets finds masked whole: secret ones, and every literal of a statement
// that names a secret that is not placed as harmless; held is set when there was one. A
// connection string's password outside the literals ("connect to DSN=x;PWD=Pw-9") is masked in
// place later: what lies within it is left for that.
std::string maskShownSecrets(std::string statement, std::string_view maskedValue, bool& held) {
    Ranges secret = findShownSecrets(statement);
    if (secret.empty())
        return statement;
    // Only a value that is no quoted text may lie within such a password.
    if (std::any_of(secret.begin(), secret.end(),
                    [&statement](const auto& range) { return !isQuote(statement[range.first]); })) {
        const Ranges passwords = connectionStringPasswordsInSql(statement);
        std::erase_if(secret, [&passwords](const auto& range) {
            return std::any_of(passwords.begin(), passwords.end(), [&range](const auto& password) {
                return password.first <= range.first && range.second <= password.second;
            });
        });
        if (secret.empty())
            return statement;
    }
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

// A quick look for what masking acts on: a name or a text that may mark a secret, or the
// keyword that introduces an account's password. False means the statement holds no secret.
bool mayHoldSecret(std::wstring_view statement) {
    static constexpr std::wstring_view kIdentified = L"identified";
    if (mayNameSecret(statement))
        return true;
    for (std::size_t at = statement.find_first_of(L"iI"); at != std::wstring_view::npos;
         at = statement.find_first_of(L"iI", at + 1)) {
        std::size_t i = 1;
        while (i < kIdentified.size() && at + i < statement.size() &&
               (statement[at + i] | 0x20) == kIdentified[i])
            ++i;
        if (i == kIdentified.size())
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
        maskShownSecrets(maskRowsAndAssignments(statement, maskedValue, held), maskedValue, held),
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

ShownStatement<std::string> showLoggedStatement(std::string_view text,
                                                std::string_view maskedValue) {
    const std::size_t lead = serverErrorLeadAt(text);
    ShownStatement<std::string> shown = showStatement(text.substr(0, lead), maskedValue);
    if (lead == std::string_view::npos)
        return shown;
    const std::size_t statementEnd = shown.text.size();
    shown.text.append(text.substr(lead));
    if (shown.heldSecret)
        shown.text = withServerQuotedValuesMasked(shown.text, statementEnd);
    return shown;
}

std::string maskStatement(std::string_view statement, std::string_view maskedValue) {
    return showStatement(statement, maskedValue).text;
}

std::wstring maskStatement(std::wstring_view statement) {
    return showStatement(statement).text;
}

} // namespace secrets
