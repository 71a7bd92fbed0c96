/*
 * Tests a platform layer that answers Windows file calls (wildcards, SYSTEMTIME and FILETIME
 * conversion, CreateFileW, reads, seeks, attributes, folder searches, pipes, temporary names)
 * against a real POSIX folder. The FilesTest fixture points TOVIX_DRIVE_C at a fresh temporary
 * folder, so "C:\name" in a call and dir.file("name") on disk are the same entry. Results are
 * checked both through the Windows-style calls and their last-error codes, and directly with stat.
 */
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/named_pipe.h"
#include "platform/system_time.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using tovix::test::ScopedEnv;
using tovix::test::ScopedTempDir;

TEST(Wildcards, MatchAsTheSystemsFileSearchDoes) {
    const struct {
        const wchar_t* name;
        const wchar_t* mask;
        bool matches;
    } cases[] = {
        {L"README", L"*.*", true}, // "*.*" takes names without a dot too
        {L"a.b.c", L"*.*", true},
        {L"Report.LOG", L"*.log", true},
        {L"report.log.1", L"*.log", false},
        {L"tovixlog_debug20261212.log", L"tovixlog_debug*.log", true},
        {L"tovixlog_debug2.log", L"TOVIXLOG_DEBUG????????.LOG", false},
        {L"tovixlog_debug20261212.log", L"tovixlog_debug????????.log", true},
        {L"abc", L"a?c", true},
        {L"ac", L"a?c", false},
        {L"ab", L"ab?", true}, // "?" at the end also matches nothing
        {L"Makefile", L"*.", true},
        {L"main.cpp", L"*.", false},
        {L"x", L"*", true},
        {L"file.txt", L"FILE.TXT", true},
        {L"file.txt", L"file.tx", false},
    };
    // Streaming the name and mask on failure identifies the row, since one test covers the whole
    // table.
    for (const auto& c : cases)
        EXPECT_EQ(platform::matchesWildcard(c.name, c.mask), c.matches)
            << c.name << " ~ " << c.mask;
}

// Valid dates must round-trip unchanged, and invalid ones must fail with ERROR_INVALID_PARAMETER.
// The rows cover leap years (2000 is divisible by 400 and is a leap year; 1900 is not), the range
// ends 1601 and 30827, and each field just past its limit.
TEST(Calendar, ConvertsValidDatesAndRejectsInvalidOnes) {
    const struct {
        WORD year, month, day, hour, minute, second, ms;
        bool valid;
    } cases[] = {
        {2024, 2, 29, 0, 0, 0, 0, true},    {2023, 2, 29, 0, 0, 0, 0, false},
        {2000, 2, 29, 0, 0, 0, 0, true},    {1900, 2, 29, 0, 0, 0, 0, false},
        {2024, 2, 30, 0, 0, 0, 0, false},   {2024, 4, 31, 0, 0, 0, 0, false},
        {2024, 13, 1, 0, 0, 0, 0, false},   {2024, 0, 1, 0, 0, 0, 0, false},
        {2024, 1, 0, 0, 0, 0, 0, false},    {2024, 1, 1, 24, 0, 0, 0, false},
        {2024, 1, 1, 0, 60, 0, 0, false},   {2024, 1, 1, 0, 0, 60, 0, false},
        {2024, 1, 1, 0, 0, 0, 1000, false}, {1600, 12, 31, 0, 0, 0, 0, false},
        {1601, 1, 1, 0, 0, 0, 0, true},     {30827, 12, 31, 23, 59, 59, 999, true},
    };
    for (const auto& c : cases) {
        // The third field is wDayOfWeek. It is passed as 0, and conversion must ignore it on
        // input.
        const SYSTEMTIME in{c.year, c.month, 0, c.day, c.hour, c.minute, c.second, c.ms};
        FILETIME time{};
        const std::string date =
            std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day);
        // ASSERT is used here because a wrong verdict leaves time meaningless for the checks
        // below.
        ASSERT_EQ(SystemTimeToFileTime(&in, &time) != FALSE, c.valid) << date;
        if (!c.valid) {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
            continue;
        }
        SYSTEMTIME out{};
        ASSERT_TRUE(FileTimeToSystemTime(&time, &out)) << date;
        EXPECT_EQ(out.wYear, c.year);
        EXPECT_EQ(out.wMonth, c.month);
        EXPECT_EQ(out.wDay, c.day);
        EXPECT_EQ(out.wHour, c.hour);
        EXPECT_EQ(out.wSecond, c.second);
        EXPECT_EQ(out.wMilliseconds, c.ms);
    }
    // The epoch of the file times, and a known day of the week (a Saturday).
    SYSTEMTIME st{};
    // FILETIME zero is 1601-01-01, a Monday, so wDayOfWeek is 1. The Unix-epoch check below
    // expects 11644473600 seconds times 10,000,000 ticks per second.
    const FILETIME zero{0, 0};
    ASSERT_TRUE(FileTimeToSystemTime(&zero, &st));
    EXPECT_EQ(st.wYear, 1601);
    EXPECT_EQ(st.wDayOfWeek, 1);
    const SYSTEMTIME saturday{2026, 12, 0, 12, 13, 0, 0, 0};
    FILETIME time{};
    ASSERT_TRUE(SystemTimeToFileTime(&saturday, &time));
    ASSERT_TRUE(FileTimeToSystemTime(&time, &st));
    EXPECT_EQ(st.wDayOfWeek, 6);
    // The Unix epoch.
    EXPECT_EQ(platform::fileTimeValue(platform::fileTimeFromTimespec(timespec{0, 0})),
              116444736000000000ULL);
    // With the top bit of the high word set, the value is 2^63 ticks, which the conversion must
    // reject.
    const FILETIME beyond{0, 0x80000000};
    EXPECT_FALSE(FileTimeToSystemTime(&beyond, &st));
}

class FilesTest : public testing::Test {
protected:
    ScopedTempDir dir;
    // Members are built in declaration order, so the temporary folder exists before the variable
    // names it, and the variable is restored before the folder goes.
    ScopedEnv drive{"TOVIX_DRIVE_C", dir.path()};

    // The temporary stream creates or truncates the file and closes it at the end of the
    // statement.
    static void touch(const std::string& path, const std::string& content = "") {
        std::ofstream(path) << content;
    }
    // This is true for any kind of entry at the path, not only plain files.
    static bool fileExists(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }
};

TEST_F(FilesTest, OpenDispositionsAndTheirResults) {
    touch(dir.file("existing.txt"), "old content");
    const struct {
        const wchar_t* name;
        DWORD disposition;
        DWORD error; // the last error after the call
        bool opens;
    } cases[] = {
        {L"C:\\existing.txt", CREATE_NEW, ERROR_FILE_EXISTS, false},
        {L"C:\\new1.txt", CREATE_NEW, ERROR_SUCCESS, true},
        {L"C:\\missing.txt", OPEN_EXISTING, ERROR_FILE_NOT_FOUND, false},
        {L"C:\\no\\such\\folder.txt", OPEN_EXISTING, ERROR_PATH_NOT_FOUND, false},
        {L"C:\\existing.txt", OPEN_ALWAYS, ERROR_ALREADY_EXISTS, true},
        {L"C:\\new2.txt", OPEN_ALWAYS, ERROR_SUCCESS, true},
        {L"C:\\new3.txt", CREATE_ALWAYS, ERROR_SUCCESS, true},
        {L"C:\\missing.txt", TRUNCATE_EXISTING, ERROR_FILE_NOT_FOUND, false},
        {L"C:\\existing.txt", CREATE_ALWAYS, ERROR_ALREADY_EXISTS, true},
    };
    for (const auto& c : cases) {
        HANDLE file = CreateFileW(c.name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        // The last error is checked on success too. OPEN_ALWAYS and CREATE_ALWAYS on an existing
        // file succeed yet report ERROR_ALREADY_EXISTS, and fresh creations must report
        // ERROR_SUCCESS.
        EXPECT_EQ(GetLastError(), c.error) << c.name << " " << c.disposition;
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << c.name << " " << c.disposition;
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    struct stat st;
    ASSERT_EQ(::stat(dir.file("existing.txt").c_str(), &st), 0);
    // This size comes from the final CREATE_ALWAYS row, which emptied the file's 11 bytes.
    EXPECT_EQ(st.st_size, 0) << "CREATE_ALWAYS truncates";

    // Opening the drive's root folder as a file is refused with ERROR_ACCESS_DENIED, not a
    // not-found error.
    HANDLE folder = CreateFileW(L"C:\\", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(folder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FilesTest, ReadWriteSeekAndAttributes) {
    // The "\\?\" prefix must reach the same drive mapping as a plain "C:\" path.
    HANDLE file = CreateFileW(L"\\\\?\\C:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(file, "0123456789", 10, &done, nullptr));
    EXPECT_EQ(done, 10u);
    // From a size of 10, moving 4 back from the end gives position 6.
    EXPECT_EQ(SetFilePointer(file, -4, nullptr, FILE_END), 6u);
    char buffer[8] = {};
    // The read asks for 8 bytes, but only 4 remain after position 6, so done becomes 4.
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "6789");
    EXPECT_EQ(SetFilePointer(file, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    // high starts at 1 to prove the call writes the upper half of the size, here 0.
    DWORD high = 1;
    EXPECT_EQ(GetFileSize(file, &high), 10u);
    EXPECT_EQ(high, 0u);
    FILETIME written{};
    ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &written));
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    EXPECT_LE(platform::fileTimeValue(written), platform::fileTimeValue(now));
    // 600 seconds times 10,000,000 ticks per second is ten minutes.
    EXPECT_GT(platform::fileTimeValue(written) + 600ULL * 10'000'000,
              platform::fileTimeValue(now)); // written within the last ten minutes
    CloseHandle(file);

    // A new file reports FILE_ATTRIBUTE_ARCHIVE. READONLY is added on top of it, and
    // FILE_ATTRIBUTE_NORMAL clears READONLY but leaves ARCHIVE.
    EXPECT_EQ(GetFileAttributesW(L"C:\\data.bin"), FILE_ATTRIBUTE_ARCHIVE);
    ASSERT_TRUE(SetFileAttributesW(L"C:\\data.bin", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesW(L"C:\\data.bin"),
              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(SetFileAttributesW(L"C:\\data.bin", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesW(L"C:\\data.bin"), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributesW(L"C:\\"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(L"C:\\gone\\x"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    EXPECT_TRUE(CreateDirectoryW(L"C:\\sub", nullptr));
    EXPECT_FALSE(CreateDirectoryW(L"C:\\sub", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // CreateDirectoryW makes no missing parents, so "a" being absent gives ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(CreateDirectoryW(L"C:\\a\\b", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// Entries come back sorted without regard to case, so "A.LOG" precedes "b.log". The mask "*.*"
// also lists the folder c.log.d.
TEST_F(FilesTest, SearchListsMatchingEntriesInNameOrder) {
    touch(dir.file("b.log"));
    touch(dir.file("A.LOG"));
    touch(dir.file("notes.txt"));
    ::mkdir(dir.file("c.log.d").c_str(), 0755);
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(L"C:\\*.*", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do
        names.emplace_back(data.cFileName);
    while (FindNextFileW(search, &data));
    // The loop ends when FindNextFileW fails, and that failure must carry ERROR_NO_MORE_FILES.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(search));
    // The drive's root has no dot entries; a folder below it has them.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"A.LOG", L"b.log", L"c.log.d", L"notes.txt"}));

    search = FindFirstFileW(L"C:\\c.log.d\\*", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // In a subfolder the first entry is ".", carrying only the directory attribute.
    EXPECT_STREQ(data.cFileName, L".");
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    FindClose(search);

    search = FindFirstFileW(L"C:\\*.log", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // "*.log" does not match the folder "c.log.d", because its extension is "d".
    EXPECT_STREQ(data.cFileName, L"A.LOG");
    FindClose(search);
    // A mask with no match gives ERROR_FILE_NOT_FOUND, and a missing folder gives
    // ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(FindFirstFileW(L"C:\\*.none", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW(L"C:\\missing\\*.*", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FilesTest, PipeNamesAndPipeHandlesReachThePipeLayer) {
    ScopedTempDir runDir;
    // TOVIX_RUN_DIR points at a throwaway folder for this test only.
    ScopedEnv run("TOVIX_RUN_DIR", runDir.path());
    HANDLE missing = CreateFileW(L"\\\\.\\pipe\\no-server-here", GENERIC_READ | GENERIC_WRITE, 0,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(missing, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The "\\.\pipe\" name must not be resolved as a path on drive C:.
    EXPECT_FALSE(fileExists(dir.file("pipe"))) << "no file was made on drive C: for the name";

    HANDLE server = nullptr;
    HANDLE client = nullptr;
    ASSERT_TRUE(platform::createPipePair(&server, &client, false));
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(client, "ping", 4, &done, nullptr));
    // The bytes written by the client must be readable from the server end of the same pair.
    EXPECT_TRUE(FlushFileBuffers(client));
    char buffer[8] = {};
    ASSERT_TRUE(ReadFile(server, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "ping");
    CloseHandle(server);
    CloseHandle(client);
    // A made-up handle value must be refused with ERROR_INVALID_HANDLE, not crash.
    EXPECT_FALSE(ReadFile(reinterpret_cast<HANDLE>(0x7777), buffer, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FilesTest, TemporaryNamesAreNewPrivateFiles) {
    wchar_t first[MAX_PATH];
    wchar_t second[MAX_PATH];
    // With a unique value of 0 the call picks the name itself, so two calls give different names.
    // The name keeps only the prefix's first three characters and ends in ".TMP".
    ASSERT_NE(GetTempFileNameW(L"C:\\", L"tovix", 0, first), 0u);
    ASSERT_NE(GetTempFileNameW(L"C:\\", L"tovix", 0, second), 0u);
    EXPECT_NE(std::wstring(first), std::wstring(second));
    const std::wstring name = first;
    EXPECT_EQ(name.rfind(L"C:\\tov", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), L".TMP");
    struct stat st;
    // Dropping the first three characters, "C:\", leaves the file name relative to the drive's
    // folder.
    const std::string native = dir.path() + "/" + std::string(name.begin() + 3, name.end());
    ASSERT_EQ(::stat(native.c_str(), &st), 0) << native;
    // The call creates the file empty and readable and writable by its owner alone (0600).
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    // A missing folder yields 0 instead of a name.
    EXPECT_EQ(GetTempFileNameW(L"C:\\missing", L"x", 0, first), 0u);
}

} // namespace
