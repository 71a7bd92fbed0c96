/*
 * Encodes bytes as standard base64 with "=" padding and decodes it back strictly, writes bytes as
 * an X'..' hexadecimal SQL literal, and checks whether bytes are well-formed UTF-8. Each function
 * works on its input alone; base64 encoding uses the alphabet table, and sextet is its inverse for
 * decoding.
 */
#include "database/binary_text.h"

#include <cstdint>

namespace dbtext {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(wchar_t c) {
    if (c >= L'A' && c <= L'Z')
        return c - L'A';
    if (c >= L'a' && c <= L'z')
        return c - L'a' + 26;
    if (c >= L'0' && c <= L'9')
        return c - L'0' + 52;
    if (c == L'+')
        return 62;
    if (c == L'/')
        return 63;
    return -1;
}

} // namespace

std::wstring toBase64(std::string_view bytes) {
    std::wstring text;
    // Each started group of three bytes becomes four characters: 5 bytes reserve 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16 |
                                    static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                                    static_cast<std::uint8_t>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            text += static_cast<wchar_t>(kAlphabet[(group >> shift) & 63]);
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // A leftover of one byte yields two characters and "=="; two leftover bytes yield three
        // characters and "=".
        std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (rest == 2)
            group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        text += static_cast<wchar_t>(kAlphabet[(group >> 18) & 63]);
        text += static_cast<wchar_t>(kAlphabet[(group >> 12) & 63]);
        text += rest == 2 ? static_cast<wchar_t>(kAlphabet[(group >> 6) & 63]) : L'=';
        text += L'=';
    }
    return text;
}

std::optional<std::string> fromBase64(std::wstring_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding is counted only in the final group; an "=" anywhere else fails in sextet, which
        // returns -1 for it.
        const int padding = last ? (text[i + 3] == L'=') + (text[i + 2] == L'=') : 0;
        // With one pad, "=" is in the third position but not the fourth, as in "ab=c", which is
        // refused.
        if (padding == 1 && text[i + 2] == L'=')
            return std::nullopt;
        std::uint32_t group = 0;
        for (int k = 0; k < 4; ++k) {
            // Padded positions count as zero bits, and the padding trims the output: "QQ==" yields
            // one byte and "QUI=" two.
            const int value = k >= 4 - padding ? 0 : sextet(text[i + k]);
            if (value < 0)
                return std::nullopt;
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        bytes += static_cast<char>(group >> 16);
        if (padding < 2)
            bytes += static_cast<char>(group >> 8 & 0xFF);
        if (padding < 1)
            bytes += static_cast<char>(group & 0xFF);
    }
    return bytes;
}

std::wstring hexLiteral(std::string_view bytes) {
    if (bytes.empty())
        return L"''";
    static constexpr wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring text;
    text.reserve(bytes.size() * 2 + 3);
    text += L"X'";
    for (char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    text += L'\'';
    return text;
}

bool isUtf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        int length;
        std::uint32_t c;
        // C0 and C1 could only start overlong two-byte forms, and lead bytes above F4 would encode
        // values past U+10FFFF, so both are refused here.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            c = b & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the input is refused.
        if (i + length > bytes.size())
            return false;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = c << 6 | (next & 0x3F);
        }
        // The lead ranges leave three- and four-byte overlong forms, surrogates and values above
        // U+10FFFF to these checks: ED A0 80 decodes to 0xD800 and is refused.
        const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
        if (overlong || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            return false;
        i += static_cast<size_t>(length);
    }
    return true;
}

} // namespace dbtext
