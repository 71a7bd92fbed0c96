#include "database/sql_password_mask.h"

#include "runtime/command_line_text.h"
#include "runtime/run_time_utils.h"

#include <cwctype>

namespace {

bool isBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

size_t skipBlanks(const std::wstring& text, size_t at) {
    while (at < text.size() && isBlank(text[at]))
        ++at;
    return at;
}

// Whether the word starts at `at` (any letter case); on success `at` moves past it.
bool takeWord(const std::wstring& text, size_t& at, const wchar_t* word) {
    size_t i = at;
    for (; *word; ++word, ++i)
        if (i >= text.size() || static_cast<wchar_t>(std::towupper(text[i])) != *word)
            return false;
    at = i;
    return true;
}

bool isIdentifierChar(wchar_t c) {
    return std::iswalnum(c) || c == L'_';
}

// The position of the quote that ends the literal opened at `open`, or npos.
size_t literalEnd(const std::wstring& text, size_t open) {
    const wchar_t quote = text[open];
    for (size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == L'\\') {
            ++i;
        } else if (text[i] == quote) {
            if (i + 1 < text.size() && text[i + 1] == quote)
                ++i;
            else
                return i;
        }
    }
    return std::wstring::npos;
}

// The opening quote of a password literal introduced by a keyword starting at `at`, or npos.
size_t passwordLiteralAt(const std::wstring& text, size_t at) {
    size_t i = at;
    if (takeWord(text, i, L"PASSWORD")) {
        i = skipBlanks(text, i);
        if (i < text.size() && text[i] == L'(') {
            i = skipBlanks(text, i + 1);
            if (i < text.size() && (text[i] == L'\'' || text[i] == L'"'))
                return i;
        }
        return std::wstring::npos;
    }
    i = at;
    if (takeWord(text, i, L"IDENTIFIED")) {
        size_t by = skipBlanks(text, i);
        if (by == i || !takeWord(text, by, L"BY"))
            return std::wstring::npos;
        i = skipBlanks(text, by);
        size_t afterHash = i;
        if (takeWord(text, afterHash, L"PASSWORD"))
            i = skipBlanks(text, afterHash);
        if (i < text.size() && (text[i] == L'\'' || text[i] == L'"'))
            return i;
    }
    return std::wstring::npos;
}

// The closing quote of a literal opened at `at` that holds a PEM private key, or npos.
size_t privateKeyLiteralAt(const std::wstring& text, size_t at) {
    if (text[at] != L'\'' && text[at] != L'"')
        return std::wstring::npos;
    if (text.compare(at + 1, 10, L"-----BEGIN") != 0)
        return std::wstring::npos;
    const size_t close = literalEnd(text, at);
    const size_t keyMark = text.find(L"PRIVATE KEY-----", at);
    if (keyMark == std::wstring::npos || (close != std::wstring::npos && keyMark > close))
        return std::wstring::npos;
    return close == std::wstring::npos ? text.size() : close;
}

} // namespace

std::wstring maskSqlPasswords(const std::wstring& statement) {
    std::wstring masked;
    masked.reserve(statement.size());
    size_t i = 0;
    while (i < statement.size()) {
        const size_t keyEnd = privateKeyLiteralAt(statement, i);
        if (keyEnd != std::wstring::npos) {
            masked += statement[i];
            masked += L'*';
            i = keyEnd;
            continue;
        }
        const bool wordStart = i == 0 || !isIdentifierChar(statement[i - 1]);
        size_t open = wordStart ? passwordLiteralAt(statement, i) : std::wstring::npos;
        if (open == std::wstring::npos) {
            masked += statement[i++];
            continue;
        }
        masked.append(statement, i, open + 1 - i);
        masked += L'*';
        size_t close = literalEnd(statement, open);
        if (close == std::wstring::npos)
            return masked;
        i = close;
    }
    return masked;
}

namespace {

struct SecretColumn {
    const wchar_t* table;
    const wchar_t* column;
};

const SecretColumn secretColumns[] = {
    {L"accounts", L"password"},
    {L"secret_keys", L"key"},
    {L"sessions", L"sess_id"},
    {L"sessions", L"data"},
};

} // namespace

bool holdsSecret(const std::wstring& table, const std::wstring& column) {
    if (namesPassword(column))
        return true;
    for (const auto& secret : secretColumns)
        if (RunTime::equalNoCase(table, secret.table) &&
            RunTime::equalNoCase(column, secret.column))
            return true;
    return false;
}
