#include "runtime/secrets/statement_masking.h"

#include "platform/text.h"
#include "runtime/secrets/connection_string.h"
#include "runtime/secrets/sql_dump_masking.h"
#include "runtime/secrets/sql_tokens.h"
#include "runtime/secrets/sql_values.h"

#include <array>

namespace secrets {
namespace {

// The rows and assignments of the statement masked, line by line as a dump's.
std::string maskRowsAndAssignments(std::string_view statement, std::string_view maskedValue) {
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

// The opening quote of a password literal introduced by a keyword at position at, or npos:
// PASSWORD('...'), IDENTIFIED BY [PASSWORD] '...'.
std::size_t passwordLiteralAt(std::string_view text, std::size_t at) {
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

// The literals that hold a password or a private key masked whole.
std::string maskPasswordLiterals(std::string_view statement, std::string_view maskedValue) {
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
        i = close + 1;
    }
    return masked;
}

// The passwords of connection strings masked in place.
void maskConnectionStrings(std::string& statement, std::string_view maskedValue) {
    const auto passwords = connectionStringPasswordsInSql(statement);
    if (passwords.empty())
        return;
    // In place the value goes without its quotes.
    const std::string_view inner = maskedValue.size() >= 2 && isQuote(maskedValue.front())
                                       ? maskedValue.substr(1, maskedValue.size() - 2)
                                       : maskedValue;
    std::string masked;
    masked.reserve(statement.size());
    std::size_t from = 0;
    for (const auto& [begin, end] : passwords) {
        masked.append(statement, from, begin - from);
        masked += inner;
        from = end;
    }
    masked.append(statement, from);
    statement = std::move(masked);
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

// A quick look for what masking acts on: a statement that writes rows or assignments, the
// password keywords, the key marker. False means the statement holds no secret.
bool mayHoldSecret(std::wstring_view statement) {
    static constexpr std::array<std::string_view, 7> kMarkers = {
        "insert", "replace", "update", "passw", "pwd", "identified", "-----begin"};
    for (std::size_t i = 0; i < statement.size(); ++i) {
        const wchar_t c = statement[i];
        const wchar_t lower = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
        if (lower != L'i' && lower != L'r' && lower != L'u' && lower != L'p' && lower != L'-')
            continue;
        for (const std::string_view marker : kMarkers)
            if (static_cast<wchar_t>(marker[0]) == lower && asciiWordAt(statement, i, marker))
                return true;
    }
    return false;
}

} // namespace

std::string maskStatement(std::string_view statement, std::string_view maskedValue) {
    std::string masked =
        maskPasswordLiterals(maskRowsAndAssignments(statement, maskedValue), maskedValue);
    maskConnectionStrings(masked, maskedValue);
    return masked;
}

std::wstring maskStatement(std::wstring_view statement) {
    if (!mayHoldSecret(statement))
        return std::wstring(statement);
    const std::string text = platform::wideToUtf8(statement);
    const std::string masked = maskStatement(text);
    return masked == text ? std::wstring(statement) : platform::utf8ToWide(masked);
}

} // namespace secrets
