/*
 * Checks splitWindowsCommandLine against the Windows argument rules, with and without the
 * program-name rule for the first token, and checks that the output of quoteWindowsArgument splits
 * back to the very argument it quoted.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

using platform::quoteWindowsArgument;
using platform::splitWindowsCommandLine;
using Args = std::vector<std::wstring>;

namespace {

TEST(CommandLine, ArgumentRules) {
    const struct {
        const wchar_t* line;
        Args args;
    } cases[] = {
        {L"", {}},
        {L"  a   b  ", {L"a", L"b"}},
        {L"\"a b\" c", {L"a b", L"c"}},
        {L"--password=\"a b\"", {L"--password=a b"}},
        {L"a\\\\b \\\"x", {L"a\\\\b", L"\"x"}},
        {L"\"x\\\\\" y", {L"x\\", L"y"}},
        {L"\"a\"\"b\"", {L"a\"b"}},
        {L"\"\" x", {L"", L"x"}},
    };
    // Backslashes stay literal unless a quote follows: two before a quote give one, and the quote
    // then closes; one before a quote gives a literal quote; inside quotes a doubled quote gives
    // one quote; an empty quoted pair is an empty argument.
    for (const auto& c : cases)
        EXPECT_EQ(splitWindowsCommandLine(c.line, false), c.args)
            << testing::PrintToString(std::wstring(c.line));
}

TEST(CommandLine, ProgramNameRuleForTheFirstToken) {
    EXPECT_EQ(splitWindowsCommandLine(L"\"C:\\Program Files\\x.exe\" a", true),
              (Args{L"C:\\Program Files\\x.exe", L"a"}));
    // Under the program-name rule the first token has no backslash escapes: quotes only group
    // spaces, so C:\dir\"x y" is the single token C:\dir\x y.
    EXPECT_EQ(splitWindowsCommandLine(L"C:\\dir\\\"x y\" z", true), (Args{L"C:\\dir\\x y", L"z"}));
}

TEST(CommandLine, QuotedArgumentsSplitBackToThemselves) {
    // Includes an empty argument, a trailing backslash and backslashes before a quote, the cases
    // that need backslashes doubled when quoted.
    const Args args = {L"plain",  L"",           L"two words",       L"quote\"inside",
                       L"ends\\", L"dir with\\", L"back\\\\\"slash", L"tab\there"};
    std::wstring line = L"prog";
    for (const auto& a : args)
        line += L" " + quoteWindowsArgument(a);
    Args expected = {L"prog"};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(splitWindowsCommandLine(line, true), expected);
    EXPECT_EQ(quoteWindowsArgument(L"plain"), L"plain");
}

} // namespace
