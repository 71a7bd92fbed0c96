#include "platform/text.h"

#include <gtest/gtest.h>

#include <iterator>

using namespace platform;

namespace {

struct Utf8Case {
    std::string utf8;
    std::wstring wide;
};

TEST(Utf8, ValidTextRoundTrips) {
    const Utf8Case cases[] = {
        {"", L""},
        {"plain ASCII", L"plain ASCII"},
        {"\xC3\xA9t\xC3\xA9", L"\u00E9t\u00E9"},            // two-byte
        {"\xE2\x82\xAC 5", L"\u20AC 5"},                    // three-byte
        {"\xF0\x9F\x98\x80", std::wstring(1, 0x1F600)},     // four-byte
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)}, // embedded NUL kept
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8ToWide(c.utf8), c.wide) << c.utf8;
        EXPECT_EQ(wideToUtf8(c.wide), c.utf8) << c.utf8;
    }
}

TEST(Utf8, InvalidInputBecomesReplacementCharacters) {
    const std::wstring r(1, 0xFFFD);
    const Utf8Case cases[] = {
        {"a\x80z", L"a" + r + L"z"},         // lone continuation byte
        {"a\xC3", L"a" + r},                 // truncated at the end
        {"\xC3(", r + L"("},                 // missing continuation keeps the next byte
        {"\xC0\xAF", r + r},                 // overlong slash
        {"\xE0\x80\x80", r + r + r},         // overlong three-byte form
        {"\xED\xA0\x80", r + r + r},         // encoded surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // beyond U+10FFFF
        {"\xF5\x80", r + r},                 // invalid lead byte
        {"ok\xE2\x82", L"ok" + r},           // cut inside a three-byte sequence
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8ToWide(c.utf8), c.wide) << testing::PrintToString(c.utf8);
}

TEST(Utf8, WideValuesOutsideUnicodeEncodeAsReplacement) {
    const std::wstring invalid{static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000)};
    EXPECT_EQ(wideToUtf8(invalid), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Each length's first and last character, and values that are not characters (a surrogate, a
// value beyond U+10FFFF, a negative one), appended after what the buffer holds.
TEST(Utf8, AppendingEncodesEveryLengthsBoundsAfterWhatIsThere) {
    const wchar_t wide[] = {0x7F,    0x80,     0x7FF,  0x800,    0xFFFF,
                            0x10000, 0x10FFFF, 0xDFFF, 0x110000, static_cast<wchar_t>(-1)};
    std::string out = "x";
    appendUtf8(out, std::wstring_view(wide, std::size(wide)));
    EXPECT_EQ(out, "x\x7F"
                   "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"
                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf16, SurrogatePairsAndLoneSurrogates) {
    const std::wstring emoji(1, 0x1F600);
    EXPECT_EQ(wideToUtf16(emoji), (std::u16string{0xD83D, 0xDE00}));
    EXPECT_EQ(utf16ToWide(std::u16string{0xD83D, 0xDE00}), emoji);
    EXPECT_EQ(utf16ToWide(std::u16string{0xD83D, u'x'}), (std::wstring{0xFFFD, L'x'}));
    EXPECT_EQ(utf16ToWide(std::u16string{0xDE00}), std::wstring(1, 0xFFFD));
}

TEST(Utf16, LittleEndianBytes) {
    const std::wstring text = L"A\u20AC" + std::wstring(1, 0x1F600);
    const std::string bytes = wideToUtf16leBytes(text);
    EXPECT_EQ(bytes, std::string("A\0\xAC\x20\x3D\xD8\x00\xDE", 8));
    EXPECT_EQ(utf16leBytesToWide(bytes), text);
    EXPECT_EQ(utf16leBytesToWide(std::string("A\0B", 3)), (std::wstring{L'A', 0xFFFD}));

    // Appending keeps what is there; a value outside Unicode takes one unit, a pair two.
    std::string line = "x";
    appendUtf16leBytes(line, std::wstring{L'B', static_cast<wchar_t>(0x110000), 0x1F600});
    EXPECT_EQ(line, std::string("xB\0\xFD\xFF\x3D\xD8\x00\xDE", 9));
    EXPECT_EQ(wideToUtf8(L"ab\u20ACc" + std::wstring(1, 0x1F600)), "ab\xE2\x82\xAC"
                                                                   "c\xF0\x9F\x98\x80");
}

} // namespace
