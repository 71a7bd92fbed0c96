/*
 * Exercises the file layer with drive C: mapped to a fresh temporary folder: VFile opening,
 * seeking and short writes, existence and attribute queries, recursive listing and VFileFinder,
 * and directory creation with temporary names. VDateTime seconds arithmetic and VersionTriple
 * parsing and comparison are checked as well. The DriveC fixture gives each test its own folder,
 * with helpers that check or create entries by paths relative to it. Failures are checked by the
 * text and the function recorded in the raised exception.
 */
#include "platform/errors.h"
#include "runtime/file_helpers.h"
#include "runtime/vdatetime.h"
#include "runtime/version_triple.h"
#include "runtime/vexception.h"
#include "runtime/vfile.h"
#include "runtime/vfile_finder.h"
#include "tests/support/raised_message.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tovix::test::ScopedEnv;
using tovix::test::ScopedTempDir;

// Drive C: is a fresh temporary folder for each test.
class DriveC : public testing::Test {
protected:
    // Declared before drive, so the folder exists when drive is built from its path.
    ScopedTempDir dir;
    ScopedEnv drive{"TOVIX_DRIVE_C", dir.path()};

    bool isFolder(const std::string& relative) const {
        struct stat st;
        return ::stat(dir.file(relative).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    // Writes one byte, creating the file or truncating an existing one.
    void touch(const std::string& relative) const { std::ofstream(dir.file(relative)) << "x"; }
};

TEST_F(DriveC, VFileWritesSeeksAndReportsShortWrites) {
    VFile file(L"C:\\out.bin", GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    // seek returns the new position counted from the start; at the end of an empty file that is 0.
    EXPECT_EQ(file.seek(0, nullptr, FILE_END), 0u) << "end of an empty file";
    EXPECT_EQ(file.write("0123456789", 10, true), 10u);
    // After 10 bytes, moving back 3 gives position 7.
    EXPECT_EQ(file.seek(-3, nullptr, FILE_CURRENT), 7u);
    // A move to before the start (7 - 20) raises rather than stopping at 0.
    EXPECT_THROW(file.seek(-20, nullptr, FILE_CURRENT), vosexception);

    // A file-size limit of 15 bytes makes the next 10-byte write a short one.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved;
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Only the soft limit is lowered; the hard maximum stays as it was.
    rlimit limit{15, saved.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The position is now 10, so only 5 of the next 10 bytes fit under the 15-byte limit.
    file.seek(0, nullptr, FILE_END);
    // With false as the last argument, a short write returns the count written (5) and does not
    // raise.
    EXPECT_EQ(file.write("abcdefghij", 10, false), 5u);
    // The file is now 15 bytes, so a 20-byte limit again lets only 5 of 10 bytes in; with true
    // that short write raises.
    limit.rlim_cur = 20;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::wstring message =
        tovix::test::raisedMessage([&] { file.write("abcdefghij", 10, true); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(message, L"Unable to write 10 bytes into file 'C:\\out.bin'");
}

TEST_F(DriveC, VFileOpenFailuresNameTheFileAndFollowTheCode) {
    try {
        VFile missing(L"C:\\missing.txt", GENERIC_READ, 0, OPEN_EXISTING, 0);
        ADD_FAILURE() << "opening a missing file must raise";
    } catch (const VFileNotFoundException& e) {
        EXPECT_NE(e.message().find(L"Open file 'C:\\missing.txt'"), std::wstring::npos);
        EXPECT_EQ(e.places()[0].function, "VFile::open");
    }
    EXPECT_THROW(VFile(L"C:\\no\\folder.txt", GENERIC_READ, 0, OPEN_EXISTING, 0),
                 VPathNotFoundException);

    VFile file(L"C:\\first.txt", GENERIC_WRITE, 0, CREATE_NEW, 0);
    // The first handle is kept so the test can show below that the second open closed it.
    HANDLE before = file.handle;
    file.open(L"C:\\second.txt", GENERIC_WRITE, 0, CREATE_NEW, 0);
    EXPECT_EQ(file.name, L"C:\\second.txt");
    // CloseHandle fails on a handle that is already closed.
    EXPECT_FALSE(CloseHandle(before)) << "the first handle was closed by the second open";
    EXPECT_THROW(file.open(L"C:\\second.txt", GENERIC_WRITE, 0, CREATE_NEW, 0),
                 VFileExistsException);
    // The failed open keeps the second file and its name.
    EXPECT_EQ(file.name, L"C:\\second.txt") << "a failed open keeps the file held";

    HANDLE copy = VHandle::duplicate(file.handle);
    EXPECT_NE(copy, file.handle);
    EXPECT_TRUE(CloseHandle(copy));
    // A null handle yields INVALID_HANDLE_VALUE rather than an exception.
    EXPECT_EQ(VHandle::duplicate(nullptr), INVALID_HANDLE_VALUE);
}

TEST_F(DriveC, ExistenceOfFilesAndFolders) {
    touch("file.txt");
    const struct {
        const wchar_t* path;
        bool exists;
        bool isDirectory;
        bool isFile;
    } cases[] = {
        {L"C:\\file.txt", true, false, true},
        {L"C:\\", true, true, false},
        {L"C:\\missing.txt", false, false, true},
        {L"C:\\missing\\in\\missing.txt", false, false, true},
    };
    for (const auto& c : cases) {
        // Both outputs start opposite to the expected value, so a call that left them untouched
        // would fail.
        bool isDirectory = !c.isDirectory;
        bool isFile = !c.isFile;
        EXPECT_EQ(fileExist(c.path, &isDirectory), c.exists) << c.path;
        // The directory flag is checked only for existing paths; for missing ones its value is not
        // asserted.
        if (c.exists) {
            EXPECT_EQ(isDirectory, c.isDirectory) << c.path;
        }
        EXPECT_EQ(pathExists(c.path, &isFile), c.exists) << c.path;
        // Per the table, pathExists reports isFile as true even for missing paths.
        EXPECT_EQ(isFile, c.isFile) << c.path;
    }
    bool isFile = false;
    // An empty path does not exist, yet isFile is set to true.
    EXPECT_FALSE(pathExists(L"", &isFile));
    EXPECT_TRUE(isFile);
    EXPECT_EQ(getFileAttributes(L"C:\\"), FILE_ATTRIBUTE_DIRECTORY);
    setFileAttributes(L"C:\\file.txt", FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(getFileAttributes(L"C:\\file.txt") & FILE_ATTRIBUTE_READONLY,
              FILE_ATTRIBUTE_READONLY);
    // A missing path raises, and the message names GetFileAttributes and the path.
    EXPECT_NE(tovix::test::raisedMessage([] {
                  getFileAttributes(L"C:\\gone");
              }).find(L" at GetFileAttributes(C:\\gone)"),
              std::wstring::npos);
}

TEST_F(DriveC, ListFilesWalksTheRequestedDepth) {
    ::mkdir(dir.file("a").c_str(), 0755);
    ::mkdir(dir.file("a/b").c_str(), 0755);
    ::mkdir(dir.file("a/b/c").c_str(), 0755);
    touch("top.log");
    touch("skip.txt");
    touch("a/one.log");
    // The upper-case extension shows that the pattern matches without regard to case.
    touch("a/b/two.LOG");
    touch("a/b/c/three.log");
    const struct {
        int depth;
        std::vector<std::wstring> expected;
    } cases[] = {
        {0, {L"C:\\top.log"}},
        {1, {L"C:\\top.log", L"C:\\a\\one.log"}},
        {-1, {L"C:\\top.log", L"C:\\a\\one.log", L"C:\\a\\b\\two.LOG", L"C:\\a\\b\\c\\three.log"}},
    };
    for (const auto& c : cases) {
        // found starts with an entry, to show that listFiles appends rather than replacing the
        // list.
        std::vector<std::wstring> found{L"kept"};
        // Depth 0 searches the start folder only, 1 goes one level below, and -1 has no limit; a
        // folder's own files come before those of its subfolders.
        listFiles(L"C:\\", L"*.log", found, c.depth);
        std::vector<std::wstring> expected{L"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(found, expected) << "depth " << c.depth;
    }
    std::vector<std::wstring> none;
    // A missing start folder gives an empty list, not an exception.
    listFiles(L"C:\\missing", L"*.*", none, -1);
    EXPECT_TRUE(none.empty());

    VFileFinder finder;
    // The search first returns a dots entry, reported as a directory; the loop skips past such
    // entries to the first real one.
    ASSERT_TRUE(finder.first(L"C:\\a\\*.*"));
    EXPECT_TRUE(finder.isDots());
    EXPECT_TRUE(finder.isDirectory());
    while (finder.isDots())
        ASSERT_TRUE(finder.next());
    EXPECT_EQ(finder.fileName(), L"b");
    EXPECT_GT(platform::fileTimeValue(finder.lastWriteTime()), 0u);
    ASSERT_TRUE(finder.next());
    EXPECT_EQ(finder.fileName(), L"one.log");
    EXPECT_FALSE(finder.next());
    // After the last entry the finder's data is zeroed, and isDots reports that as true.
    EXPECT_TRUE(finder.isDots()) << "no current entry: the zeroed data";
    // A pattern that matches nothing returns false instead of raising.
    EXPECT_FALSE(finder.first(L"C:\\a\\*.none"));

    // A folder the system cannot search (here a link to itself) is an error, not an empty list.
    ASSERT_EQ(::symlink("loop", dir.file("loop").c_str()), 0);
    try {
        finder.first(L"C:\\loop\\*.*");
        ADD_FAILURE() << "searching a looping folder must raise";
    } catch (const vexception& e) {
        EXPECT_NE(e.message().find(L" at FindFirstFile(C:\\loop\\*.*)"), std::wstring::npos)
            << e.message();
        ASSERT_EQ(e.places().size(), 1u);
        EXPECT_EQ(e.places()[0].function, "VFileFinder::first");
    }
}

TEST_F(DriveC, CreateDirectoryMakesEveryMissingParent) {
    // A trailing separator is accepted, and all three missing levels are made.
    VDirectory::createDirectory(L"C:\\one\\two\\three\\");
    EXPECT_TRUE(isFolder("one/two/three"));
    VDirectory::createDirectory(L"C:\\one\\two\\three"); // exists: nothing to do
    // Forward slashes are accepted as separators.
    VDirectory::createDirectory(L"C:/one/four");
    EXPECT_TRUE(isFolder("one/four"));

    // A single relative component is made in the current folder.
    const std::string previous = std::filesystem::current_path();
    // The current folder is moved to the drive's folder, so relative names land there; current()
    // reports it as C:\.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    VDirectory::createDirectory(L"logs");
    VDirectory::createDirectory(L"admin\\conf");
    EXPECT_EQ(VDirectory::current(), L"C:\\");
    ASSERT_EQ(::chdir(previous.c_str()), 0);
    EXPECT_TRUE(isFolder("logs"));
    EXPECT_TRUE(isFolder("admin/conf"));

    EXPECT_EQ(tovix::test::raisedMessage([] { VDirectory::createDirectory(L""); }),
              L"Unable to create directory with wrong name");
    // The literal is two backslashes, which is rejected as an argument.
    EXPECT_THROW(VDirectory::createDirectory(L"\\\\"), ArgumentException);
    // makeDir makes one level only: an existing folder and a missing parent raise different
    // exceptions.
    EXPECT_THROW(makeDir(L"C:\\one"), VAlreadyExistsException);
    EXPECT_THROW(makeDir(L"C:\\x\\y"), VPathNotFoundException);

    const std::wstring temporary = tempFileName(L"upgrade", L"C:\\one");
    // Only the first three characters of the prefix appear in the name, and the file is created.
    EXPECT_EQ(temporary.rfind(L"C:\\one\\upg", 0), 0u) << temporary;
    EXPECT_TRUE(fileExist(temporary));
}

TEST(VDateTime, AddsSecondsAcrossTheCalendar) {
    const struct {
        VDateTime start;
        std::int64_t seconds;
        VDateTime expected;
        WORD dayOfWeek;
    } cases[] = {
        {VDateTime(2024, 2, 28), 86'400, VDateTime(2024, 2, 29), 4},
        {VDateTime(2023, 2, 28), 86'400, VDateTime(2023, 3, 1), 3},
        {VDateTime(2026, 12, 31, 23, 59, 59), 1, VDateTime(2027, 1, 1), 5},
        {VDateTime(2000, 3, 1), -86'400, VDateTime(2000, 2, 29), 2},
        {VDateTime(2026, 12, 12, 10, 0, 0, 250), 3 * 86'400, VDateTime(2026, 12, 15, 10, 0, 0, 250),
         2},
    };
    for (const auto& c : cases) {
        VDateTime moved = c.start;
        // += adds seconds, carrying across days, months and years and recomputing wDayOfWeek; the
        // cases cover a leap year (2024), a common year (2023) and a century leap year (2000).
        moved += c.seconds;
        EXPECT_EQ(moved.compare(c.expected), 0)
            << moved.fields.wYear << "-" << moved.fields.wMonth << "-" << moved.fields.wDay;
        EXPECT_EQ(moved.fields.wDayOfWeek, c.dayOfWeek);
    }
    VDateTime invalid(2023, 2, 29);
    // 29 February 2023 does not exist, so arithmetic on it raises.
    EXPECT_THROW(invalid += 1, vosexception);
    // A FILETIME whose high word has its top bit set cannot be converted, so construction raises.
    EXPECT_THROW(VDateTime(FILETIME{0, 0x80000000}), vosexception);

    EXPECT_TRUE(VDateTime(2026, 1, 1) < VDateTime(2026, 1, 1, 0, 0, 0, 1));
    // compare returns 1 when the left value is later.
    EXPECT_EQ(VDateTime(2026, 5, 1).compare(VDateTime(2026, 4, 30, 23)), 1);
    const VDateTime now = VDateTime::now();
    EXPECT_GE(now.fields.wYear, 2024);
}

TEST(VersionTriple, ParsesAndCompares) {
    const struct {
        const wchar_t* text;
        VersionTriple other;
        bool atLeast;
    } cases[] = {
        {L"11.6", {11, 6, 0}, true},      {L"11.5.30", {11, 6, 0}, false},
        {L"12", {11, 99, 99}, true},      {L"12.0.18", {12, 0, 18}, true},
        {L"12.0.17", {12, 0, 18}, false}, {L"", {0, 0, 0}, true},
    };
    // Missing parts read as 0, so "11.6" is 11.6.0 and "" is 0.0.0. The comparison orders by
    // major, then minor, then build, so 12 >= 11.99.99.
    for (const auto& c : cases)
        EXPECT_EQ(VersionTriple(c.text) >= c.other, c.atLeast) << c.text;
    const VersionTriple parsed(L"12.1");
    EXPECT_EQ(parsed.major, 12u);
    EXPECT_EQ(parsed.minor, 1u);
    EXPECT_EQ(parsed.build, 0u);
}

} // namespace
