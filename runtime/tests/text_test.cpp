/*
 * Checks the text helpers on fixed inputs: trimming by a character set, integer and code-page
 * conversions, splitting that drops empty pieces, version-4 GUID texts and the program's module
 * path.
 */
#include "runtime/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>

namespace {

TEST(Text, Trimming) {
    EXPECT_STREQ(trimLeft(L"  \tx ", L" \t"), L"x ");
    EXPECT_STREQ(trimLeft(L"   ", L" "), L"");
    EXPECT_EQ(trimRight(L"x \t ", L" \t"), L"x");
    EXPECT_EQ(trimRight(L"", L" "), L"");
    EXPECT_EQ(trim(L"--a-b--", L"-"), L"a-b");
    EXPECT_EQ(trim(std::wstring(L"----"), L"-"), L"");
}

TEST(Text, IntegerText) {
    EXPECT_EQ(toWString(std::int32_t{-1}), L"-1");
    EXPECT_EQ(toWString(std::numeric_limits<std::uint32_t>::max()), L"4294967295");
    // The magnitude of the lowest int64 does not fit in int64, an edge case for the digit
    // conversion.
    EXPECT_EQ(toWString(std::numeric_limits<std::int64_t>::min()), L"-9223372036854775808");
    EXPECT_EQ(toWString(std::numeric_limits<std::uint64_t>::max()), L"18446744073709551615");
}

TEST(Text, CodePageConversions) {
    EXPECT_EQ(cstr(L"", CP_ACP), "");
    EXPECT_EQ(wstr(std::string(), CP_UTF8), L"");
    EXPECT_EQ(cstr(L"gr\u00FC\u00DF", CP_UTF8), "gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(wstr("gr\xC3\xBC\xC3\x9F", CP_ACP), L"gr\u00FC\u00DF");
    // The explicit length of 3 keeps the embedded null, so conversion must go by size and not stop
    // at it.
    EXPECT_EQ(cstr(std::wstring(L"a\0b", 3), CP_ACP), std::string("a\0b", 3));
    // The invalid byte 0xFF becomes U+FFFD instead of failing the conversion.
    EXPECT_EQ(wstr("bad\xFF", CP_UTF8), L"bad\uFFFD");
}

TEST(Text, SplitDropsEmptyPieces) {
    using Pieces = std::vector<std::wstring>;
    EXPECT_EQ(split(L"=a==b=", L"="), (Pieces{L"a", L"b"}));
    EXPECT_EQ(split(L"a,b;c", L",;"), (Pieces{L"a", L"b", L"c"}));
    EXPECT_EQ(split(L";;;", L";"), Pieces{});
    EXPECT_EQ(split(L"", L";"), Pieces{});
}

TEST(Text, GuidTexts) {
    std::set<std::wstring> seen;
    for (int i = 0; i < 8; ++i) {
        const VGUID guid;
        EXPECT_EQ(guid.text.size(), 36u);
        EXPECT_EQ(guid.text.find_first_not_of(L"0123456789abcdef-"), std::wstring::npos);
        EXPECT_EQ(guid.text[8], L'-');
        // Index 14 holds the version digit, which is 4 for a random GUID.
        EXPECT_EQ(guid.text[14], L'4');
        EXPECT_EQ(VGUID::toString(guid.guid), guid.text);
        seen.insert(guid.text);
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST(Text, ModuleNameOfTheProgram) {
    const std::wstring path = moduleName(nullptr);
    EXPECT_NE(path.find(L"runtime_tests"), std::wstring::npos);
    EXPECT_EQ(path.rfind(L"C:\\", 0), 0u);
}

} // namespace
