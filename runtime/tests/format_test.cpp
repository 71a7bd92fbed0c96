/*
 * Tests format, which fills MSVC-style printf templates into a wide string, and compareStrings.
 * The cases cover %s for wide and %S for narrow UTF-8 text, the I64 size prefix, results whose
 * lengths cross the retried buffer sizes, and the length at which format gives up and returns its
 * error text.
 */
#include "runtime/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(Format, MsvcTemplatesReadTheirArgumentsRight) {
    const std::wstring wide = L"w\u00E9de";
    const std::string narrow = "n\xC3\xA4rrow"; // UTF-8
    EXPECT_EQ(format(L"[%s]", wide.c_str()), L"[w\u00E9de]");
    // %S takes a narrow string and decodes it as UTF-8.
    EXPECT_EQ(format(L"[%S]", narrow.c_str()), L"[n\u00E4rrow]");
    EXPECT_EQ(format(L"%d|%ld|%u", -5, 7, 4000000000u), L"-5|7|4000000000");
    EXPECT_EQ(format(L"%I64d|%I64u", std::int64_t{-9000000000}, std::uint64_t{18000000000}),
              L"-9000000000|18000000000");
    EXPECT_EQ(format(L"%s=%d, %S=%I64d", L"a", 1, "b", std::int64_t{1} << 40),
              L"a=1, b=1099511627776");
    EXPECT_EQ(format(L"%08X %c %%", 0xBEEFu, L'z'), L"0000BEEF z %");
}

// Results around the first buffer of 100 characters and its doublings: every attempt after
// the first must read the arguments from the start again.
TEST(Format, ResultsOfEveryLengthAcrossTheRetries) {
    // Each length plus the two appended characters lands just under, on and just over the buffer
    // sizes 100 and 200.
    for (std::size_t length : {0u, 1u, 98u, 99u, 100u, 101u, 199u, 200u, 201u, 1000000u}) {
        const std::wstring body(length, L'x');
        const std::wstring result = format(L"%s%d%s", body.c_str(), 7, L"!");
        EXPECT_EQ(result, body + L"7!") << "length " << length;
    }
}

TEST(Format, TooLongResultGivesTheErrorText) {
    const std::wstring longest(6553599, L'y');
    // This is the longest result that format returns whole.
    EXPECT_EQ(format(L"%s", longest.c_str()).size(), 6553599u);
    const std::wstring tooLong(6553600, L'y');
    // One character more returns this fixed text instead of raising.
    EXPECT_EQ(format(L"%s", tooLong.c_str()), L"Error on try call vaformat");
}

TEST(Format, CompareStrings) {
    EXPECT_EQ(compareStrings(L".ZIP", L".zip", true), 0);
    EXPECT_NE(compareStrings(L".ZIP", L".zip", false), 0);
    // The result is exactly -1 or 1, not just a negative or positive value.
    EXPECT_EQ(compareStrings(L"a", L"b", false), -1);
    EXPECT_EQ(compareStrings(L"b", L"a", false), 1);
    EXPECT_EQ(compareStrings(L"same", L"same", false), 0);
}

} // namespace
