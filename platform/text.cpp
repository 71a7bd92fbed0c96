#include "platform/text.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isScalarValue(char32_t c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Decodes one UTF-8 sequence at text[i]; advances i. A malformed sequence (bad lead byte,
// missing continuation, overlong form, surrogate, beyond U+10FFFF) yields U+FFFD and consumes
// the longest valid prefix (at least one byte), so decoding always makes progress.
char32_t decodeUtf8(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80)
        return lead;
    int extra;
    char32_t c;
    char32_t min;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, c = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, c = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, c = lead & 0x07, min = 0x10000;
    } else {
        return kReplacement;
    }
    for (int k = 0; k < extra; ++k) {
        if (i >= text.size())
            return kReplacement;
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return kReplacement;
        // Overlong forms, surrogates and values beyond U+10FFFF show in the second byte.
        if (k == 0 && ((lead == 0xE0 && next < 0xA0) || (lead == 0xED && next > 0x9F) ||
                       (lead == 0xF0 && next < 0x90) || (lead == 0xF4 && next > 0x8F)))
            return kReplacement;
        c = (c << 6) | (next & 0x3F);
        ++i;
    }
    return c >= min && isScalarValue(c) ? c : kReplacement;
}

void appendUtf16(std::u16string& out, char32_t c) {
    if (!isScalarValue(c))
        c = kReplacement;
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

template <typename Unit> std::wstring decodeUtf16(std::size_t count, Unit unitAt) {
    std::wstring out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t u = unitAt(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
            const char16_t low = unitAt(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        out += (u >= 0xD800 && u <= 0xDFFF) ? static_cast<wchar_t>(kReplacement)
                                            : static_cast<wchar_t>(u);
    }
    return out;
}

} // namespace

std::wstring utf8ToWide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
        out += static_cast<wchar_t>(decodeUtf8(text, i));
    return out;
}

std::string wideToUtf8(std::wstring_view text) {
    std::string out;
    appendUtf8(out, text);
    return out;
}

// One pass: room for the longest form (four bytes a character), then cut to what was written.
// The buffer of a caller that reuses out is not allocated again.
void appendUtf8(std::string& out, std::wstring_view text) {
    const std::size_t at = out.size();
    out.resize(at + 4 * text.size());
    auto* next = reinterpret_cast<unsigned char*>(out.data() + at);
    for (const wchar_t wide : text) {
        char32_t c = static_cast<char32_t>(wide);
        if (c < 0x80) {
            *next++ = static_cast<unsigned char>(c);
            continue;
        }
        if (!isScalarValue(c))
            c = kReplacement;
        if (c < 0x800) {
            *next++ = static_cast<unsigned char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *next++ = static_cast<unsigned char>(0xE0 | (c >> 12));
            *next++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            *next++ = static_cast<unsigned char>(0xF0 | (c >> 18));
            *next++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            *next++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        }
        *next++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
    out.resize(static_cast<std::size_t>(reinterpret_cast<char*>(next) - out.data()));
}

std::wstring utf16ToWide(std::u16string_view text) {
    return decodeUtf16(text.size(), [&](std::size_t i) { return text[i]; });
}

std::u16string wideToUtf16(std::wstring_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t c : text)
        appendUtf16(out, static_cast<char32_t>(c));
    return out;
}

std::wstring utf16leBytesToWide(std::string_view bytes) {
    auto out = decodeUtf16(bytes.size() / 2, [&](std::size_t i) {
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    });
    if (bytes.size() % 2 != 0)
        out += static_cast<wchar_t>(kReplacement);
    return out;
}

// One pass: room for the longest form (a surrogate pair per character), then cut to what was
// written. The buffer of a caller that reuses out is not allocated again.
void appendUtf16leBytes(std::string& out, std::wstring_view text) {
    const std::size_t at = out.size();
    out.resize(at + 4 * text.size());
    auto* next = reinterpret_cast<unsigned char*>(out.data() + at);
    const auto put = [&next](char32_t unit) {
        next[0] = static_cast<unsigned char>(unit & 0xFF);
        next[1] = static_cast<unsigned char>((unit >> 8) & 0xFF);
        next += 2;
    };
    for (const wchar_t wide : text) {
        char32_t c = static_cast<char32_t>(wide);
        if (c < 0xD800) {
            put(c);
            continue;
        }
        if (!isScalarValue(c))
            c = kReplacement;
        if (c < 0x10000) {
            put(c);
        } else {
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        }
    }
    out.resize(static_cast<std::size_t>(reinterpret_cast<char*>(next) - out.data()));
}

std::string wideToUtf16leBytes(std::wstring_view text) {
    std::string out;
    appendUtf16leBytes(out, text);
    return out;
}

} // namespace platform
