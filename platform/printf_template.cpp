/*
 * Rewrites a printf template written for the MSVC wide printf rules into the form glibc's wide
 * printf expects, one directive at a time. translateWidePrintfTemplate copies literal text and
 * keeps each directive's flags, width and precision unchanged. readSize consumes the size prefix,
 * and the length modifier is then rebuilt from the conversion letter and that size, with
 * integerModifier handling integer conversions. Text that does not end in a known conversion is
 * escaped so it prints literally.
 */
#include "platform/printf_template.h"

#include <cwchar>

namespace platform {
namespace {

// Size prefixes readSize recognises; Keep means a C99 modifier that is copied through as it was
// written.
enum class Size { None, Short, Char, Long, LongLong, LongDouble, Pointer, Wide, Narrow, Keep };

bool isFlag(wchar_t c) {
    return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0';
}
bool isDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}
bool startsWith(const wchar_t* p, const wchar_t* prefix) {
    return std::wcsncmp(p, prefix, std::wcslen(prefix)) == 0;
}

// Reads an MSVC size prefix at p and advances past it.
Size readSize(const wchar_t*& p, std::wstring& kept) {
    if (startsWith(p, L"I64") || startsWith(p, L"ll")) {
        p += *p == L'I' ? 3 : 2;
        return Size::LongLong;
    }
    if (startsWith(p, L"I32")) {
        p += 3;
        return Size::None;
    }
    if (startsWith(p, L"hh")) {
        p += 2;
        return Size::Char;
    }
    switch (*p) {
    case L'I':
        ++p;
        return Size::Pointer;
    case L'h':
        ++p;
        return Size::Short;
    case L'l':
        ++p;
        return Size::Long;
    case L'w':
        ++p;
        return Size::Wide;
    case L'L':
        ++p;
        return Size::LongDouble;
    case L'j':
    case L'z':
    case L't':
        kept = *p++;
        return Size::Keep;
    default:
        return Size::None;
    }
}

// glibc length modifier for an integer conversion of the given MSVC size.
const wchar_t* integerModifier(Size size, const std::wstring& kept) {
    switch (size) {
    case Size::Short:
        return L"h";
    case Size::Char:
        return L"hh";
    case Size::LongLong:
        return L"ll";
    // A bare "I" is pointer-sized, which glibc spells "z".
    case Size::Pointer:
        return L"z";
    case Size::Keep:
        return kept.c_str();
    default:
        return L""; // MSVC long is 32 bits
    }
}

} // namespace

std::wstring translateWidePrintfTemplate(const wchar_t* msvcTemplate) {
    std::wstring out;
    for (const wchar_t* p = msvcTemplate; *p;) {
        if (*p != L'%') {
            out += *p++;
            continue;
        }
        // A doubled percent stays doubled so it still prints one percent sign.
        if (p[1] == L'%') {
            out += L"%%";
            p += 2;
            continue;
        }
        const wchar_t* const start = p++;
        std::wstring directive = L"%";
        while (isFlag(*p))
            directive += *p++;
        if (*p == L'*')
            directive += *p++;
        while (isDigit(*p))
            directive += *p++;
        if (*p == L'.') {
            directive += *p++;
            if (*p == L'*')
                directive += *p++;
            while (isDigit(*p))
                directive += *p++;
        }
        std::wstring kept;
        const Size size = readSize(p, kept);
        const wchar_t conversion = *p;
        if (conversion == 0) { // a dangling "%" at the end: keep it literal
            out += L"%%";
            out.append(start + 1, p);
            break;
        }
        ++p;
        // Examples: "%s" becomes "%ls" and "%hs" becomes "%s"; "%S" becomes "%s" and "%lS" becomes
        // "%ls"; "%I64d" becomes "%lld" and "%ld" becomes "%d".
        switch (conversion) {
        case L's':
        case L'c': {
            const bool narrow = size == Size::Short || size == Size::Narrow;
            out += directive + (narrow ? L"" : L"l") + conversion;
            break;
        }
        case L'S':
        case L'C': {
            const bool wide = size == Size::Long || size == Size::Wide;
            out += directive + (wide ? L"l" : L"") + static_cast<wchar_t>(conversion - L'A' + L'a');
            break;
        }
        case L'd':
        case L'i':
        case L'o':
        case L'u':
        case L'x':
        case L'X':
            out += directive + integerModifier(size, kept) + conversion;
            break;
        case L'e':
        case L'E':
        case L'f':
        case L'F':
        case L'g':
        case L'G':
        case L'a':
        case L'A':
            out += directive + conversion; // MSVC long double is a double
            break;
        case L'p':
            out += directive + L'p';
            break;
        default: // not a conversion: keep the text literally
            // An unknown letter, as in "%y", yields "%%y", so glibc prints "%y" as written.
            out += L"%%";
            out.append(start + 1, p);
            break;
        }
    }
    return out;
}

} // namespace platform
