/*
 * Table-driven tests of the command-line text helpers: masking password values, quoting single
 * arguments, splitting a line into arguments, and trimming whitespace. Each table pairs an input
 * with the exact expected output and prints the input on failure.
 */
#include "runtime/command_line_text.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const wchar_t* in;
    const wchar_t* out;
};

// An argument whose name holds password, pwd or passwd, in any case, has every segment after an
// equals sign replaced by *, so a=b becomes *=*. Any argument containing = comes back quoted. An
// argument without = is left as written, and a blank line gives an empty string.
TEST(MaskPasswords, PasswordValuesNeverShow) {
    const Case cases[] = {
        {L"", L""},
        {L"   ", L""},
        {L"prog.exe run --host=db", L"prog.exe run \"--host=db\""},
        {L"prog run --password=secret", L"prog run \"--password=*\""},
        {L"prog --db-pwd=s3 --x", L"prog \"--db-pwd=*\" --x"},
        {L"prog --passwd=s3", L"prog \"--passwd=*\""},
        {L"prog --Password=S --ADMIN_PWD=T", L"prog \"--Password=*\" \"--ADMIN_PWD=*\""},
        {L"prog --password=a=b", L"prog \"--password=*=*\""},
        {L"prog --password", L"prog --password"},
        // The first token is read like every other: a quoted value stays one piece.
        {L"--password=\"a b\"", L"\"--password=*\""},
        {L"--password=\"a b\" run", L"\"--password=*\" run"},
        // A password name that itself needs quotes is quoted twice.
        {L"\"--my password=x\"", L"\"\\\"--my password\\\"=*\""},
        {L"\"C:\\Program Files\\p.exe\" \"two words\" \"\"",
         L"\"C:\\Program Files\\p.exe\" \"two words\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maskPasswords(c.in), c.out) << testing::PrintToString(std::wstring(c.in));
}

// Searches the output for fragments of the secret, covering a quoted value with a space and an
// escaped quote inside the value.
TEST(MaskPasswords, NoPartOfASecretSurvives) {
    for (const wchar_t* line : {L"p --password=\"hunter 2\"", L"--pwd=\"hunter 2\" x",
                                L"p \"--PASSWD=hunter 2\"", L"p --password=hunter\\\"2"}) {
        const std::wstring masked = maskPasswords(line);
        EXPECT_EQ(masked.find(L"hunter"), std::wstring::npos) << masked;
        EXPECT_EQ(masked.find(L"2"), std::wstring::npos) << masked;
    }
}

// Quotes are added for spaces, = and &, and inner quotes are escaped. A backslash is doubled only
// when a quote follows it, so a trailing backslash doubles once the closing quote is appended.
TEST(QuoteArgument, QuotesOnlyWhereNeeded) {
    const Case cases[] = {
        {L"", L""},
        {L"plain-arg_1.txt", L"plain-arg_1.txt"},
        {L"a b", L"\"a b\""},
        {L"x=1", L"\"x=1\""},
        {L"a&b", L"\"a&b\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"C:\\dir\\", L"C:\\dir\\"}, // backslashes and colons need no quotes
        {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"back\\slash stays", L"\"back\\slash stays\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quoteArgument(c.in), c.out) << testing::PrintToString(std::wstring(c.in));
}

TEST(SplitCommandLine, FirstTokenIsAProgramName) {
    using Args = std::vector<std::wstring>;
    EXPECT_EQ(splitCommandLine(L"\"C:\\a b\\p.exe\" x \"y z\""),
              (Args{L"C:\\a b\\p.exe", L"x", L"y z"}));
    // An empty line yields the running program's own path as the only argument, which is why the
    // test binary's name is looked for.
    const Args own = splitCommandLine(L"");
    ASSERT_EQ(own.size(), 1u);
    EXPECT_NE(own[0].find(L"runtime_tests"), std::wstring::npos);
    EXPECT_EQ(trimWhitespace(L" \t x y \n"), L"x y");
}

} // namespace
