/*
 * Checks RunTime::makeLongPath, which joins a folder and a file name into one normalised Windows
 * path, and the path and text helpers in run_time_utils. The case table feeds the joiner pairs of
 * inputs. One test moves into a real temporary folder to check how an empty folder is resolved.
 * The rest check the error texts and the small helpers one by one.
 */
#include "runtime/long_path.h"
#include "runtime/run_time_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace {

using RunTime::makeLongPath;

TEST(LongPath, JoinsAndNormalises) {
    const struct {
        const wchar_t* dir;
        const wchar_t* file;
        const wchar_t* path;
    } cases[] = {
        {L"C:\\dir", L"a\\..\\b.txt", L"\\\\?\\C:\\dir\\b.txt"},
        {L"C:/x//y/", L"", L"\\\\?\\C:\\x\\y"},
        {L"", L"D:\\f", L"\\\\?\\D:\\f"},
        {L"C:\\ignored", L"D:\\f", L"\\\\?\\D:\\f"},
        {L"", L"conout$", L"conout$"},
        {L"", L"CONIN$", L"CONIN$"},
        {L"\\\\server\\share", L"x", L"\\\\server\\share\\x"},
        {L"C:\\dir", L"\\\\server\\share\\f", L"\\\\server\\share\\f"},
        {L"C:", L"", L"\\\\?\\C:\\"},
        {L"C:\\", L"", L"\\\\?\\C:\\"},
        {L"C:\\d", L"ab.\\c", L"\\\\?\\C:\\d\\ab.\\c"},
        {L"C:\\d", L"a\\\\", L"\\\\?\\C:\\d\\a"},
        {L"C:\\d", L".\\a\\.\\b", L"\\\\?\\C:\\d\\a\\b"},
        {L"C:\\d\\.", L"x", L"\\\\?\\C:\\d\\x"},
        {L"C:\\a\\b", L"..\\..\\c", L"\\\\?\\C:\\c"},
        {L"C:\\a", L"..", L"\\\\?\\C:\\"},
        {L"C:\\a", L"b//c", L"\\\\?\\C:\\a\\b\\c"},
        {L"\\\\?\\C:\\long", L"x", L"\\\\?\\C:\\long\\x"},
    };
    // Each failure prints both inputs, so the row at fault can be found in the table.
    for (const auto& c : cases)
        EXPECT_EQ(makeLongPath(c.dir, c.file), c.path)
            << testing::PrintToString(std::wstring(c.dir)) << " + "
            << testing::PrintToString(std::wstring(c.file));
}

TEST(LongPath, EmptyDirMeansTheCurrentFolder) {
    char pattern[] = "/tmp/tovix-longpath-XXXXXX";
    // mkdtemp replaces the six X characters in place, so pattern then holds the real folder name.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(pattern), 0);
    // pattern + 5 skips "/tmp/" and pattern + 26 is the end of the name, so the 21 characters in
    // between are the folder under C:\tmp, which is how currentDirectory shows /tmp.
    const std::wstring folder = L"C:\\tmp\\" + std::wstring(pattern + 5, pattern + 26);
    EXPECT_EQ(RunTime::currentDirectory(), folder);
    // An empty folder resolves against the current directory, and the forward slash in the file
    // part becomes a backslash.
    EXPECT_EQ(makeLongPath(L"", L"sub/f.txt"), L"\\\\?\\" + folder + L"\\sub\\f.txt");
    // The previous directory is restored before rmdir, because the process cannot stay inside the
    // folder it removes.
    ASSERT_EQ(chdir(previous), 0);
    rmdir(pattern);
}

TEST(LongPath, InvalidInput) {
    try {
        makeLongPath(L"C:\\", L"..");
        ADD_FAILURE() << "climbing above the drive root must fail";
    } catch (const std::runtime_error& e) {
        // Climbing above the root is refused, and the message quotes both inputs as given.
        EXPECT_STREQ(e.what(), "Invalid input path (C:\\) + (..)");
    }
    try {
        makeLongPath(L"", L"");
        ADD_FAILURE() << "two empty parts must fail";
    } catch (const std::runtime_error& e) {
        // Two empty parts are refused with a message that carries the system error code and its
        // text.
        EXPECT_STREQ(e.what(), "Empty input path: (87) The parameter is incorrect.");
    }
}

TEST(LongPath, TrimmedLengthAndPrefix) {
    // Trailing separators and a trailing "." component are cut: "C:\a\\" and "C:\a\." both keep 4
    // characters. A lone root "\" and "\." are kept whole, and so is a dot that ends a name, as in
    // "a.".
    EXPECT_EQ(RunTime::trimmedPathLength(L"C:\\a\\\\"), 4u);
    EXPECT_EQ(RunTime::trimmedPathLength(L"C:\\a\\."), 4u);
    EXPECT_EQ(RunTime::trimmedPathLength(L"a."), 2u);
    EXPECT_EQ(RunTime::trimmedPathLength(L"\\"), 1u);
    EXPECT_EQ(RunTime::trimmedPathLength(L"\\."), 2u);
    EXPECT_EQ(RunTime::stripLongPathPrefix(L"\\\\?\\C:\\x"), L"C:\\x");
    EXPECT_EQ(RunTime::stripLongPathPrefix(L"\\\\server\\x"), L"\\\\server\\x");
}

TEST(RunTimeUtils, EqualNoCaseAndGuids) {
    EXPECT_TRUE(RunTime::equalNoCase(L"CONIN$", L"conin$"));
    EXPECT_FALSE(RunTime::equalNoCase(L"conin", L"conin$"));
    // Both strings hold an embedded null, so this shows the comparison runs over the full length
    // and does not stop at the null.
    EXPECT_FALSE(RunTime::equalNoCase(std::wstring(L"a\0b", 3), std::wstring(L"a\0c", 3)));
    const std::wstring first = RunTime::createGuid(false);
    const std::wstring second = RunTime::createGuid(false);
    // The flag passed as false gives the 36-character form without braces, and the find checks
    // that it has no uppercase hex digits.
    EXPECT_EQ(first.size(), 36u);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.find_first_of(L"{}ABCDEF"), std::wstring::npos);
}

} // namespace
