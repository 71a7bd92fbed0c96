/*
 * Turns ADO field values into text, masks password literals in statements before they are logged,
 * and provides small string helpers. Masking repeatedly finds the earliest case-insensitive
 * marker, copies the text up to its opening quote, writes each of the marker's quoted arguments as
 * a quoted star, and resumes after the last one it masked.
 */
#include "database/ado_text.h"

#include "runtime/format.h"
#include "runtime/text.h"

#include <charconv>
#include <cwchar>
#include <cwctype>

namespace {

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The dates the platform's variant time can hold (years 100 to 9999).
bool isValidDate(const ado::DateTime& d) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d.year < 100 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1)
        return false;
    // February gains a day in leap years: 2024-02-29 passes, while 1900-02-29 fails because 1900
    // is divisible by 100 but not by 400.
    const int last = days[d.month - 1] + (d.month == 2 && isLeapYear(d.year) ? 1 : 0);
    return d.day <= last && d.hour >= 0 && d.hour < 24 && d.minute >= 0 && d.minute < 60 &&
           d.second >= 0 && d.second < 60;
}

std::wstring realText(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars with no format writes the shortest form that reads back to the same double, always
    // with "." as the decimal point; if the conversion fails the result is the empty text.
    return std::wstring(buffer, error == std::errc() ? end : buffer);
}

// The position of marker in text from `from` on, in any letter case; npos when absent.
size_t findNoCase(const std::wstring& text, const std::wstring& marker, size_t from) {
    for (size_t at = from; at + marker.size() <= text.size(); ++at) {
        size_t i = 0;
        while (i < marker.size() && std::towlower(text[at + i]) == std::towlower(marker[i]))
            ++i;
        if (i == marker.size())
            return at;
    }
    return std::wstring::npos;
}

// Copies the literal opened at `open` as "'*'" into out and returns the position behind its
// closing quote (the end of text when it is never closed).
size_t maskLiteral(const std::wstring& text, size_t open, std::wstring& out) {
    const wchar_t quote = text[open];
    out += quote;
    out += L'*';
    for (size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] != quote)
            continue;
        // A doubled quote is an escaped quote inside the literal: in 'a''b' the scan skips both
        // and stops at the final quote, giving "'*'" and the position after it.
        if (i + 1 < text.size() && text[i + 1] == quote) {
            ++i;
            continue;
        }
        out += quote;
        return i + 1;
    }
    // An unclosed literal swallows the rest of the statement, and out then ends with the quote and
    // star but no closing quote.
    return text.size();
}

// The opening quote of the next argument ("," then an optional N before the quote), or npos.
size_t nextArgumentQuote(const std::wstring& text, size_t at) {
    while (at < text.size() && std::iswspace(text[at]))
        ++at;
    if (at >= text.size() || text[at] != L',')
        return std::wstring::npos;
    ++at;
    while (at < text.size() && std::iswspace(text[at]))
        ++at;
    if (at < text.size() && (text[at] == L'N' || text[at] == L'n'))
        ++at;
    // For ", N'x'" this returns the index of the quote; anything else after the comma, such as
    // NULL or a number, ends the masking of that marker's arguments.
    return at < text.size() && text[at] == L'\'' ? at : std::wstring::npos;
}

struct PasswordMarker {
    const wchar_t* text; // ends with the opening quote of the first literal
    int literals;        // how many quoted arguments follow, separated by ","
};

// When two markers match at the same position, the earlier entry here wins, because the search
// keeps only a strictly smaller position.
const PasswordMarker kMarkers[] = {
    {L"sp_password NULL, N'", 1},
    {L"PASSWORD = N'", 1},
    {L"sp_password N'", 2},
    {L"sp_password '", 2},
};

} // namespace

std::wstring variantToText(const ado::Value& value) {
    using Type = ado::Value::Type;
    switch (value.type) {
    case Type::Bytes:
        return wstr(std::string(value.bytes.begin(), value.bytes.end()), CP_ACP);
    case Type::Text:
        // Text after an embedded NUL is dropped; when there is none, find gives npos and substr
        // keeps the whole string.
        return value.text.substr(0, value.text.find(L'\0'));
    case Type::Date: {
        const ado::DateTime& d = value.date;
        if (!isValidDate(d))
            return L"0000-00-00 00:00:00";
        return format(L"%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute,
                      d.second);
    }
    case Type::Integer:
        return toWString(value.integer);
    case Type::Real:
        return realText(value.real);
    case Type::Empty:
        return L"";
    case Type::Null:
        break;
    }
    throw _com_error(ado::kTypeMismatch, L"Type mismatch.");
}

std::wstring maskAdoSqlPassword(const std::wstring& statement) {
    std::wstring out;
    size_t at = 0;
    for (;;) {
        size_t best = std::wstring::npos;
        const PasswordMarker* marker = nullptr;
        for (const auto& candidate : kMarkers) {
            const size_t found = findNoCase(statement, candidate.text, at);
            if (found < best) {
                best = found;
                marker = &candidate;
            }
        }
        if (!marker)
            break;
        // Each marker ends with its opening quote, so open points at that quote, which maskLiteral
        // writes itself. Example: in "EXEC sp_password 'old', 'new', 'sa'" the marker "sp_password
        // '" gives open 17 and the result "EXEC sp_password '*', '*', 'sa'".
        const size_t open = best + std::wcslen(marker->text) - 1;
        out.append(statement, at, open - at);
        at = maskLiteral(statement, open, out);
        for (int i = 1; i < marker->literals; ++i) {
            const size_t next = nextArgumentQuote(statement, at);
            if (next == std::wstring::npos)
                break;
            out.append(statement, at, next - at);
            at = maskLiteral(statement, next, out);
        }
    }
    out.append(statement, at, std::wstring::npos);
    return out;
}

std::wstring joinStrings(const std::vector<std::wstring>& items, const std::wstring& separator,
                         long count) {
    // A count of 0 gives the empty text, and a count above the size is clamped to it.
    const size_t n = count < 0 ? items.size() : std::min(items.size(), static_cast<size_t>(count));
    std::wstring text;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0)
            text += separator;
        text += items[i];
    }
    return text;
}

std::int64_t leadingInteger(const std::wstring& text) {
    // wcstoll skips leading white space and stops at the first non-digit; values out of range
    // saturate at the 64-bit limits.
    return static_cast<std::int64_t>(std::wcstoll(text.c_str(), nullptr, 10));
}
