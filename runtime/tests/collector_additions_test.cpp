/*
 * Unit tests for the string helpers, the Windows-style path helpers, file operations in a
 * temporary folder, and date-time subtraction. Pure functions are checked against literal values.
 * The FileOps fixture gives each test its own temporary directory and converts its native paths to
 * Windows form before passing them to the runtime.
 */
#include "platform/file_removal.h"
#include "platform/path_map.h"
#include "runtime/file_names.h"
#include "runtime/params.h"
#include "runtime/text_ops.h"
#include "runtime/vdatetime.h"
#include "runtime/vexception.h"
#include "runtime/vfile.h"
#include "runtime/vfilename.h"

#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Replaced text is never rescanned. Replacing x with xx in xx gives four x's instead of looping,
// and turning \n into \r\n leaves each new \r\n alone. Unmatched or empty text comes back
// unchanged.
TEST(TextOps, ReplaceAllNeverRescansWhatItInserted) {
    const struct {
        const wchar_t *text, *find, *replacement, *expected;
    } cases[] = {
        {L"a\nb\n", L"\n", L"\r\n", L"a\r\nb\r\n"},
        {L"a\r\nb", L"\r\n", L"\n", L"a\nb"},
        {L"xx", L"x", L"xx", L"xxxx"},
        {L"abc", L"z", L"y", L"abc"},
        {L"", L"z", L"y", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replaceAll(c.text, c.find, c.replacement), c.expected) << c.text;
}

TEST(TextOps, JoinsAndTheParameterHelp) {
    const std::set<std::wstring> items = {L"b", L"a", L"c"};
    // The last argument caps how many items are joined, and -1 means all of them. The set iterates
    // in sorted order, so b, a, c joins as a, b, c.
    EXPECT_EQ(joinSet(items, L", ", -1), L"a, b, c");
    EXPECT_EQ(joinSet(items, L", ", 2), L"a, b");
    EXPECT_EQ(joinSet(items, L", ", 0), L"");
    // A multi-string ends at its first empty element, and the literal's implicit terminator
    // supplies the final null. A null pointer or a leading empty element yields an empty string.
    EXPECT_EQ(joinMultiString(L"x\0y\0", L"|", L"<", L">"), L"<x>|<y>");
    EXPECT_EQ(joinMultiString(nullptr, L"|", L"<", L">"), L"");
    EXPECT_EQ(joinMultiString(L"\0", L"|", L"<", L">"), L"");
    // An empty heading falls back to the default heading text. Each parameter then gets its own
    // indented, bracketed line.
    EXPECT_EQ(Params::possibleParametersText(L"", L"-h\0--full\0"),
              L"Possible parameters:\n    [-h]\n    [--full]");
    EXPECT_EQ(Params::possibleParametersText(L"Head", L"-q\0"), L"Head\n    [-q]");
    EXPECT_EQ(Params::possibleParametersText(L"Head", L"\0"), L"Head");
    EXPECT_EQ(toLowerCase(std::string("PassWORD")), "password");
}

TEST(FileNames, TrailingSeparatorsAndBackslashes) {
    // Both trailing separators and a final dot component are removed. A path made only of
    // separators keeps one of them.
    EXPECT_EQ(trimTrailingSeparators(L"C:\\a\\.\\"), L"C:\\a");
    EXPECT_EQ(trimTrailingSeparators(L"\\\\"), L"\\");
    EXPECT_EQ(trimTrailingSeparators(L""), L"");
    EXPECT_EQ(withTrailingBackslash(L"C:\\a"), L"C:\\a\\");
    EXPECT_EQ(withTrailingBackslash(L"C:\\a\\"), L"C:\\a\\");
}

class FileOps : public ::testing::Test {
protected:
    std::wstring windows(const std::string& native) {
        return platform::nativeToWindowsPath(native);
    }
    // Per-test folder. Its paths are native and must pass through windows() before reaching the
    // runtime.
    tovix::test::ScopedTempDir dir;
};

TEST_F(FileOps, UniqueNamesAreNewAndCarryThePrefix) {
    // The prefix's trailing backslash is dropped, giving {mask-...}. The name begins with the long
    // form of the folder, which is why the expected prefix goes through toLongPath.
    const std::wstring first = makeUniqueName(windows(dir.path()), L"", L"mask\\", 100);
    const std::wstring folder = VFileName::toLongPath(windows(dir.path()));
    EXPECT_EQ(first.rfind(folder + L"\\{mask-", 0), 0u) << first;
    EXPECT_EQ(first.back(), L'}');
    // With an empty base, the whole path is looked up. INVALID_FILE_ATTRIBUTES shows the unique
    // name does not exist yet.
    EXPECT_EQ(getAttributes(L"", first), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(makeUniqueName(windows(dir.path()), L"sub", L"", 1), first);
}

TEST_F(FileOps, SizesShortPathsAndReadingToTheEnd) {
    std::ofstream(dir.file("f.txt")) << "12345";
    EXPECT_EQ(fileSize(windows(dir.file("f.txt"))), 5u);
    EXPECT_THROW(fileSize(windows(dir.file("none"))), VFileNotFoundException);
    // A missing folder in the middle of the path yields INVALID_FILE_ATTRIBUTES rather than an
    // exception, unlike fileSize.
    EXPECT_EQ(getAttributes(windows(dir.path()), L"none\\deeper"), INVALID_FILE_ATTRIBUTES);

    // The existing head is shortened (here: unchanged), the missing tail kept as written.
    const std::wstring tail = L"not here\\file name.txt";
    EXPECT_EQ(VFileName::shortPath(windows(dir.path()) + L"\\" + tail),
              VFileName::combine(windows(dir.path()), tail));
    EXPECT_THROW(VFileName::shortFileName(windows(dir.file("none"))), VFileNotFoundException);

    VFile file(windows(dir.file("f.txt")), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    char buffer[16];
    // Once the five bytes have been read, the next read returns 0 rather than failing, so a read
    // loop can stop on a zero count.
    EXPECT_EQ(file.read(buffer, sizeof buffer), 5u);
    EXPECT_EQ(file.read(buffer, sizeof buffer), 0u);
}

TEST_F(FileOps, MovesNeverReplaceUnlessAsked) {
    std::ofstream(dir.file("a")) << "a";
    std::ofstream(dir.file("b")) << "b";
    // Without MOVEFILE_REPLACE_EXISTING, an existing target raises VAlreadyExistsException. With
    // the flag, the move returns 0 and the source name is gone.
    EXPECT_THROW(VFile::moveEx(windows(dir.file("a")), windows(dir.file("b")), 0),
                 VAlreadyExistsException);
    EXPECT_EQ(
        VFile::moveEx(windows(dir.file("a")), windows(dir.file("b")), MOVEFILE_REPLACE_EXISTING),
        0);
    EXPECT_FALSE(fs::exists(dir.file("a")));
}

TEST(VDateTimeDifference, CountsHundredsOfNanoseconds) {
    // A default VDateTime has zero fields, and subtracting it throws.
    EXPECT_EQ(VDateTime().fields.wYear, 0);
    const VDateTime start(2026, 12, 31, 23, 0, 0);
    const VDateTime end(2027, 1, 1, 0, 2, 5, 500);
    // From 23:00:00 to 00:02:05.500 the next day is 3725.5 seconds. At 10,000,000 units per second
    // that gives 37255000000, and the sign follows the operand order.
    EXPECT_EQ(end - start, 37255000000LL);
    EXPECT_EQ(start - end, -37255000000LL);
    EXPECT_THROW((void)(end - VDateTime()), vexception);
}

} // namespace
