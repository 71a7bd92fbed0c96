#include "database/sql_password_mask.h"

#include "runtime/command_line_text.h"
#include "runtime/run_time_utils.h"

#include <cwctype>
#include <string_view>
#include <vector>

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

// A name at `at`: between backticks or double quotes, or a run of identifier characters; a
// qualified name gives its last part. On success `at` moves past it.
bool takeName(const std::wstring& text, size_t& at, std::wstring& name) {
    name.clear();
    size_t i = at;
    while (true) {
        if (i < text.size() && (text[i] == L'`' || text[i] == L'"')) {
            const size_t close = text.find(text[i], i + 1);
            if (close == std::wstring::npos)
                return false;
            name = text.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            const size_t start = i;
            while (i < text.size() && (isIdentifierChar(text[i]) || text[i] == L'$'))
                ++i;
            if (i == start)
                return false;
            name = text.substr(start, i - start);
        }
        if (i < text.size() && text[i] == L'.') {
            ++i;
            continue;
        }
        at = i;
        return true;
    }
}

// Whether text[at] is c after blanks; on success `at` moves past it.
bool takeChar(const std::wstring& text, size_t& at, wchar_t c) {
    const size_t i = skipBlanks(text, at);
    if (i >= text.size() || text[i] != c)
        return false;
    at = i + 1;
    return true;
}

// The statement with the quoted values of secret columns (holdsSecret) masked, when it is an
// INSERT or REPLACE with a column list and VALUES; any other statement comes back unchanged.
// Reading stops, leaving the rest as it is, at anything but plain values.
std::wstring maskSecretInsertValues(const std::wstring& statement) {
    size_t i = skipBlanks(statement, 0);
    if (!takeWord(statement, i, L"INSERT") && !takeWord(statement, i, L"REPLACE"))
        return statement;
    i = skipBlanks(statement, i);
    if (takeWord(statement, i, L"IGNORE"))
        i = skipBlanks(statement, i);
    if (!takeWord(statement, i, L"INTO"))
        return statement;
    i = skipBlanks(statement, i);
    std::wstring table, column;
    std::vector<bool> secret;
    if (!takeName(statement, i, table) || !takeChar(statement, i, L'('))
        return statement;
    do {
        i = skipBlanks(statement, i);
        if (!takeName(statement, i, column))
            return statement;
        secret.push_back(holdsSecret(table, column));
    } while (takeChar(statement, i, L','));
    if (!takeChar(statement, i, L')'))
        return statement;
    i = skipBlanks(statement, i);
    if (!takeWord(statement, i, L"VALUES") && !takeWord(statement, i, L"VALUE"))
        return statement;

    std::wstring masked = statement.substr(0, i);
    while (true) {
        const size_t open = skipBlanks(statement, i);
        if (open >= statement.size() || statement[open] != L'(')
            break;
        masked += statement.substr(i, open + 1 - i);
        i = open + 1;
        for (size_t column = 0;; ++column) {
            const size_t start = skipBlanks(statement, i);
            if (start < statement.size() &&
                (statement[start] == L'\'' || statement[start] == L'"')) {
                const size_t close = literalEnd(statement, start);
                if (close == std::wstring::npos)
                    return masked + statement.substr(i, start + 1 - i) +
                           (column < secret.size() && secret[column] ? L"*"
                                                                     : statement.substr(start + 1));
                masked += statement.substr(i, start + 1 - i);
                masked += column < secret.size() && secret[column]
                              ? L"*"
                              : statement.substr(start + 1, close - start - 1);
                masked += statement[close];
                i = close + 1;
            } else {
                size_t end = start;
                while (end < statement.size() && statement[end] != L',' && statement[end] != L')' &&
                       statement[end] != L'(' && statement[end] != L'\'' && statement[end] != L'"')
                    ++end;
                if (end >= statement.size() || statement[end] == L'(' || statement[end] == L'\'' ||
                    statement[end] == L'"')
                    return masked + statement.substr(i);
                masked += statement.substr(i, end - i);
                i = end;
            }
            const size_t separator = skipBlanks(statement, i);
            masked += statement.substr(i, separator - i);
            i = separator;
            if (takeChar(statement, i, L',')) {
                masked += L",";
                continue;
            }
            if (!takeChar(statement, i, L')'))
                return masked + statement.substr(i);
            masked += L")";
            break;
        }
        const size_t next = i;
        if (!takeChar(statement, i, L','))
            break;
        masked += statement.substr(next, i - next);
    }
    return masked + statement.substr(i);
}

// Whether the ASCII word starts at `at`, in any letter case (word in lower case).
bool asciiWordAt(const std::wstring& text, size_t at, std::wstring_view word) {
    if (text.size() - at < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        wchar_t c = text[at + i];
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != word[i])
            return false;
    }
    return true;
}

// A quick look for what masking acts on: the password keywords and column names, the key
// marker and the names of the tables with secret columns. False means the statement holds no
// secret; a statement with a character outside ASCII (which case-folds in more ways) is always
// given to the full reading.
bool mayHoldSecret(const std::wstring& statement) {
    static constexpr std::wstring_view kMarkers[] = {
        L"passw", L"pwd", L"identified", L"-----begin", L"accounts", L"secret_keys", L"sessions"};
    for (size_t i = 0; i < statement.size(); ++i) {
        const wchar_t c = statement[i];
        if (c >= 0x80)
            return true;
        const wchar_t lower = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
        if (lower != L'p' && lower != L'i' && lower != L'-' && lower != L'a' && lower != L's')
            continue;
        for (std::wstring_view marker : kMarkers)
            if (marker[0] == lower && asciiWordAt(statement, i, marker))
                return true;
    }
    return false;
}

} // namespace

std::wstring maskSqlPasswords(const std::wstring& original) {
    if (!mayHoldSecret(original))
        return original;
    const std::wstring statement = maskSecretInsertValues(original);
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
