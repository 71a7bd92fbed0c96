/*
 * Converts between UTF-16 code units and wide strings, and between UTF-16 code units and UTF-8. A
 * well-formed surrogate pair becomes one character, and a lone surrogate keeps its own value in
 * every form instead of being replaced. eachCharacter is the one reader of units and serves both
 * conversions from units; appendUnits is the one writer and serves both conversions to units.
 */
#include "informer/utf16_units.h"

namespace informer {
namespace {

bool isHighSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool isLowSurrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Calls onCharacter with each character of the units: a pair joined, anything else as it is.
template <typename OnCharacter> void eachCharacter(std::u16string_view units, OnCharacter on) {
    // A high surrogate joins only a low surrogate right after it; a high surrogate at the end, or
    // before anything else, is passed on alone.
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        if (isHighSurrogate(unit) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra ++i
            // skips the low unit already used.
            on(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            on(unit);
        }
    }
}

void appendUnits(std::u16string& units, char32_t c) {
    // A value from 0x10000 up is split into a pair: 0x1F600 less 0x10000 is 0xF600, giving D800 +
    // 0x3D = D83D and DC00 + 0x200 = DE00. Anything below, lone surrogates included, stays one
    // unit.
    if (c >= 0x10000) {
        c -= 0x10000;
        units += static_cast<char16_t>(0xD800 + (c >> 10));
        units += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        units += static_cast<char16_t>(c);
    }
}

} // namespace

std::wstring unitsToWide(std::u16string_view units) {
    std::wstring text;
    text.reserve(units.size());
    eachCharacter(units, [&text](char32_t c) { text += static_cast<wchar_t>(c); });
    return text;
}

std::u16string wideToUnits(std::wstring_view text) {
    std::u16string units;
    units.reserve(text.size());
    for (const wchar_t c : text)
        appendUnits(units, static_cast<char32_t>(c) > 0x10FFFF ? 0xFFFD : c);
    return units;
}

std::string unitsToUtf8(std::u16string_view units) {
    std::string text;
    text.reserve(units.size());
    eachCharacter(units, [&text](char32_t c) {
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | c >> 6);
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            text += static_cast<char>(0xE0 | c >> 12);
            text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | c >> 18);
            text += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    });
    return text;
}

std::u16string utf8ToUnits(std::string_view text) {
    std::u16string units;
    units.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The length comes from the lead byte alone. Leads that cannot start a sequence (0x80 to
        // 0xC1, and above 0xF4) still get a length here, but the check below refuses them.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        char32_t c = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
        bool valid = (lead < 0x80 || lead >= 0xC2) && lead <= 0xF4 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = c << 6 | (next & 0x3F);
        }
        // Overlong forms are refused: a three-byte sequence must give at least 0x800 and a
        // four-byte one at least 0x10000. Two-byte overlongs are already refused by the 0xC2 lead
        // bound, and three-byte surrogate values pass.
        valid =
            valid && (length < 3 || c >= 0x800) && (length < 4 || c >= 0x10000) && c <= 0x10FFFF;
        // A bad sequence costs one U+FFFD and one byte, so the next byte is tried as a new lead; a
        // truncated tail at the end gives one U+FFFD per byte.
        if (!valid) {
            units += u'\xFFFD';
            ++i;
            continue;
        }
        appendUnits(units, c);
        i += length;
    }
    return units;
}

} // namespace informer
