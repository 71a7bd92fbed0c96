/*
 * Converts between the XML library's UTF-8 text and the program's wide strings, and checks text
 * against the characters XML 1.0 allows. Conversion and comparison take a fast path over the
 * leading ASCII bytes, treating each byte as one wide character. Only the rest, from the first
 * non-ASCII byte on, goes to the platform UTF-8 converter.
 */
#include "database/xml/xml_text.h"

#include "platform/text.h"

namespace dbxml {

std::wstring wideFromXml(const xmlChar* text) {
    return text == nullptr ? std::wstring() : wideFromXml(text, static_cast<int>(xmlStrlen(text)));
}

std::wstring wideFromXml(const xmlChar* text, int length) {
    std::wstring out;
    assignWideFromXml(out, text, static_cast<size_t>(length));
    return out;
}

void assignWideFromXml(std::wstring& out, const xmlChar* text, size_t length) {
    out.resize(length);
    size_t i = 0;
    for (; i < length && text[i] < 0x80; ++i)
        out[i] = static_cast<wchar_t>(text[i]);
    if (i == length)
        return;
    // Example: for "ab\xC3\xA9" with length 4, i stops at 2, out is cut to "ab", and the last two
    // bytes convert to one character, giving three characters in all.
    out.resize(i);
    out +=
        platform::utf8ToWide(std::string_view(reinterpret_cast<const char*>(text) + i, length - i));
}

bool sameText(std::wstring_view wide, const xmlChar* text, size_t length) {
    size_t i = 0;
    for (; i < length && text[i] < 0x80; ++i)
        if (i == wide.size() || wide[i] != static_cast<wchar_t>(text[i]))
            return false;
    // All bytes were ASCII, so the texts match only when the wide text has no further characters
    // either.
    if (i == length)
        return i == wide.size();
    return wide.substr(i) == platform::utf8ToWide(std::string_view(
                                 reinterpret_cast<const char*>(text) + i, length - i));
}

std::string xmlFromWide(std::wstring_view text) {
    return platform::wideToUtf8(text);
}

size_t findNonXmlCharacter(std::wstring_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<std::uint32_t>(text[i]);
        // Surrogates D800–DFFF, FFFE and FFFF fall outside every range; values from 0x10000 up can
        // only appear where wchar_t is wider than 16 bits.
        const bool allowed = (c >= 0x20 && c <= 0xD7FF) || c == 0x9 || c == 0xA || c == 0xD ||
                             (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
        if (!allowed)
            return i;
    }
    return std::wstring_view::npos;
}

bool isXmlCharacterAt(std::string_view utf8, size_t at) {
    const auto byte = [&](size_t i) {
        // Positions past the end read as 0, so a sequence cut short after EF is not refused.
        return i < utf8.size() ? static_cast<unsigned char>(utf8[i]) : 0u;
    };
    const unsigned lead = byte(at);
    if (lead < 0x20)
        return lead == '\t' || lead == '\n' || lead == '\r';
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF
    return !(lead == 0xEF && byte(at + 1) == 0xBF && (byte(at + 2) & 0xFE) == 0xBE);
}

bool isXmlText(std::string_view utf8) {
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        // Only a byte below 0x20 or a lead byte EF can start a refused character, so every other
        // byte, including UTF-8 continuation bytes, skips the check.
        if ((byte < 0x20 || byte == 0xEF) && !isXmlCharacterAt(utf8, i))
            return false;
    }
    return true;
}

} // namespace dbxml
