/*
 * Checks that compareVersions compares dot-separated numeric parts from left to right and returns
 * -1, 0 or 1. A version with an extra part counts as larger ("11.0" over "11"). Text that is not a
 * number is treated as equal to anything ("x" against "0", the " beta" suffix).
 */
#include "sysint/versions.h"

#include <gtest/gtest.h>

namespace {

TEST(CompareVersions, PartByPart) {
    const struct {
        const wchar_t* a;
        const wchar_t* b;
        int result;
    } cases[] = {
        {L"12.1.9", L"12.1.10", -1},
        {L"12.1.10", L"12.1.9", 1},
        {L"11.0", L"11", 1},
        {L"11", L"11.0", -1},
        {L"", L"", 0},
        {L"1.2.3", L"1.2.3", 0},
        {L"1.2", L"1.10", -1},
        {L"2", L"10", -1},
        {L"8.6.0 beta", L"8.6.0", 0},
        {L"x", L"0", 0},
        {L"1.", L"1.0", 0},
        {L"9.0.1", L"10", -1},
    };
    // Each failing case prints both strings, so the failing pair can be named without counting
    // rows.
    for (const auto& c : cases)
        EXPECT_EQ(compareVersions(c.a, c.b), c.result)
            << testing::PrintToString(std::wstring(c.a)) << " vs "
            << testing::PrintToString(std::wstring(c.b));
}

} // namespace
