/*
 * Builds and reads connection strings made of name=value pairs. connectionStringValue and enclosed
 * quote a value for writing by doubling the closing mark inside it. parseConnectionString walks
 * the text left to right, taking one pair per pass, and sends each malformed piece to invalid,
 * which raises _com_error E_INVALIDARG.
 */
#include "database/ado/connection_string.h"

#include "platform/com_error.h"

#include <cwctype>

namespace ado {

namespace {

bool isBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

// Strips only spaces and tabs, so a value keeps its inner blanks: "  a b\t" becomes "a b".
std::wstring trimmed(const std::wstring& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

[[noreturn]] void invalid(const std::wstring& reason) {
    throw _com_error(E_INVALIDARG, L"Invalid connection string: " + reason);
}

} // namespace

// Each close mark inside the value is written twice, and the open mark never is: enclosed(L"a}b",
// L'{', L'}') gives "{a}}b}".
std::wstring enclosed(const std::wstring& value, wchar_t open, wchar_t close) {
    std::wstring text(1, open);
    for (wchar_t c : value) {
        text += c;
        if (c == close)
            text += c;
    }
    return text + close;
}

std::wstring connectionStringValue(const std::wstring& value) {
    // A separator, either quote, or a blank at either end forces quotes, since trimming on parse
    // would drop end blanks. So x;y is written as "x;y", while ab and the empty value pass
    // unchanged.
    const bool plain = value.find_first_of(L";'\"") == std::wstring::npos &&
                       (value.empty() || (!isBlank(value.front()) && !isBlank(value.back())));
    return plain ? value : enclosed(value, L'"', L'"');
}

std::map<std::wstring, std::wstring> parseConnectionString(const std::wstring& text) {
    std::map<std::wstring, std::wstring> pairs;
    size_t i = 0;
    while (i < text.size()) {
        const size_t equals = text.find(L'=', i);
        const size_t semicolon = text.find(L';', i);
        // With no "=" before the next ";", the piece is a bare word. A blank piece, like the empty
        // one in a=1;;b=2, is skipped; any other, like b in a=1;b, is refused.
        if (equals == std::wstring::npos ||
            (semicolon != std::wstring::npos && semicolon < equals)) {
            const std::wstring rest = trimmed(text.substr(i, semicolon - i));
            if (!rest.empty())
                invalid(L"\"" + rest + L"\" has no value");
            i = semicolon == std::wstring::npos ? text.size() : semicolon + 1;
            continue;
        }
        // Folding the name lets lookups such as "data source" match whatever case the text used.
        std::wstring name = trimmed(text.substr(i, equals - i));
        for (auto& c : name)
            c = static_cast<wchar_t>(std::towlower(c));
        size_t at = equals + 1;
        while (at < text.size() && isBlank(text[at]))
            ++at;
        std::wstring value;
        if (at < text.size() && (text[at] == L'"' || text[at] == L'\'')) {
            const wchar_t quote = text[at++];
            for (;; ++at) {
                if (at >= text.size())
                    invalid(L"the value of " + name + L" has no closing quote");
                if (text[at] == quote) {
                    // A doubled quote stands for one quote and does not end the value: Pwd='a''b'
                    // reads as a'b.
                    if (at + 1 < text.size() && text[at + 1] == quote) {
                        value += quote;
                        ++at;
                        continue;
                    }
                    ++at;
                    break;
                }
                value += text[at];
            }
            while (at < text.size() && isBlank(text[at]))
                ++at;
            if (at < text.size() && text[at] != L';')
                invalid(L"text follows the quoted value of " + name);
        } else {
            // An unquoted value runs to the next ";" and keeps any quote characters inside it as
            // they are.
            const size_t end = text.find(L';', at);
            value =
                trimmed(text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at));
            at = end == std::wstring::npos ? text.size() : end;
        }
        // A repeated name keeps the last value given.
        pairs[name] = value;
        i = at < text.size() ? at + 1 : at;
    }
    return pairs;
}

} // namespace ado
