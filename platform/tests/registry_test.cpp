/*
 * Exercises the registry emulation through its Win32-style calls against a registry file provided
 * by ScopedRegistry. Some tests seed that file with text made of bracketed key headers and quoted
 * value lines, and some read the saved text back to check it. The helpers open a key, act on it
 * and let the Opened guard close it. Covered areas include parse failure, case-insensitive names,
 * the WOW64 views, error codes and sizes, enumeration and deletion, concurrent writers in forked
 * children, and the owner and mode of the writers' lock file.
 */
#include "platform/errors.h"
#include "platform/registry.h"
#include "tests/support/other_user.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Owns an opened key and closes it when the scope ends, so early returns in the helpers and failed
// assertions in the tests do not leave it open; a null handle is skipped.
struct Opened {
    HKEY hkey = nullptr;
    ~Opened() {
        if (hkey != nullptr)
            RegCloseKey(hkey);
    }
};

// Reads a value in the usual two calls: the first passes no buffer and returns the size in bytes,
// and the second fills data resized to it. view adds KEY_WOW64_32KEY or KEY_WOW64_64KEY to the
// access mask, or nothing when 0. Returns the first nonzero status, leaving data untouched if the
// key or value is missing.
LSTATUS queryValue(HKEY root, const wchar_t* subKey, const wchar_t* name, REGSAM view, DWORD& type,
                   std::vector<BYTE>& data) {
    Opened key;
    if (const LSTATUS code = RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE | view, &key.hkey))
        return code;
    DWORD size = 0;
    if (const LSTATUS code = RegQueryValueExW(key.hkey, name, nullptr, &type, nullptr, &size))
        return code;
    data.resize(size);
    return RegQueryValueExW(key.hkey, name, nullptr, &type, data.data(), &size);
}

// Creates the key path if absent, or opens it, then writes value as a four-byte REG_DWORD; returns
// the first failing status. view picks a WOW64 view as in queryValue.
LSTATUS setDword(HKEY root, const wchar_t* subKey, const wchar_t* name, DWORD value,
                 REGSAM view = 0) {
    Opened key;
    if (const LSTATUS code = RegCreateKeyExW(root, subKey, 0, nullptr, 0, KEY_SET_VALUE | view,
                                             nullptr, &key.hkey, nullptr))
        return code;
    return RegSetValueExW(key.hkey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
}

// Opening any key reports ERROR_BADDB when the file holds a line that is neither a key header nor
// a value, even though the key itself is listed.
TEST(Registry, AFileThatDoesNotParseIsABadDatabase) {
    tovix::test::ScopedRegistry registry("[HKEY_LOCAL_MACHINE\\A]\ngarbage\n");
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"A", 0, KEY_READ, &key), ERROR_BADDB);
}

TEST(Registry, NamesIgnoreCaseAndKeepTheCaseTheyWereCreatedWith) {
    tovix::test::ScopedRegistry registry;
    ASSERT_EQ(setDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tovix\\MixedCase", L"TimeOut", 7), 0);
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(
        queryValue(HKEY_LOCAL_MACHINE, L"software\\TOVIX\\mixedcase", L"TIMEOUT", 0, type, data),
        ERROR_SUCCESS);
    // A REG_DWORD comes back as four bytes, low byte first, so 7 reads as {7, 0, 0, 0}.
    EXPECT_EQ(data, (std::vector<BYTE>{7, 0, 0, 0}));
    // The lookup matched in a different case, but the saved file still spells the key and the
    // value as they were created.
    EXPECT_NE(registry.read().find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovix\\MixedCase]\n"
                                   "\"TimeOut\"=dword:00000007"),
              std::string::npos)
        << registry.read();
}

TEST(Registry, The32BitViewOfSoftwareIsItsWow6432NodeKey) {
    tovix::test::ScopedRegistry registry;
    // Writes 32 in the 32-bit view and 64 in the 64-bit view of the same path, and 1 under SYSTEM,
    // so each case below shows which stored key a view reaches.
    ASSERT_EQ(setDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tovix", L"Bits", 32, KEY_WOW64_32KEY), 0);
    ASSERT_EQ(setDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tovix", L"Bits", 64, KEY_WOW64_64KEY), 0);
    ASSERT_EQ(setDword(HKEY_LOCAL_MACHINE, L"SYSTEM\\Shared", L"Bits", 1, KEY_WOW64_32KEY), 0);
    DWORD type = 0;
    std::vector<BYTE> data;
    const struct {
        const wchar_t* subKey;
        REGSAM view;
        BYTE expected;
    } cases[] = {
        {L"SOFTWARE\\Tovix", KEY_WOW64_32KEY, 32},
        {L"SOFTWARE\\Tovix", KEY_WOW64_64KEY, 64},
        {L"SOFTWARE\\Tovix", 0, 64}, // a 64-bit process sees the 64-bit view by default
        {L"SOFTWARE\\WOW6432Node\\Tovix", KEY_WOW64_64KEY, 32},
        {L"SOFTWARE\\WOW6432Node\\Tovix", KEY_WOW64_32KEY, 32},
        {L"SYSTEM\\Shared", KEY_WOW64_64KEY, 1}, // only SOFTWARE is redirected
    };
    // Opening the WOW6432Node path directly reaches the 32-bit copy in either view, and SYSTEM
    // written in the 32-bit view reads back in the 64-bit one.
    for (const auto& c : cases) {
        ASSERT_EQ(queryValue(HKEY_LOCAL_MACHINE, c.subKey, L"Bits", c.view, type, data), 0);
        // data[0] is the DWORD's low byte, which holds every expected value here.
        EXPECT_EQ(data[0], c.expected);
    }
    // A key opened in the 32-bit view keeps it for its subkeys.
    Opened software;
    // "Software" in another case still names the key that the 32-bit view redirects.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ | KEY_WOW64_32KEY,
                            &software.hkey),
              0);
    ASSERT_EQ(queryValue(software.hkey, L"Tovix", L"Bits", 0, type, data), 0);
    EXPECT_EQ(data[0], 32);
}

TEST(Registry, QueryResultsFollowTheSystemsConventions) {
    tovix::test::ScopedRegistry registry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\n\"S\"=\"abcdef\"\n");
    Opened key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T", 0, KEY_QUERY_VALUE, &key.hkey), 0);
    BYTE small[4] = {9, 9, 9, 9};
    DWORD size = sizeof small;
    DWORD type = 0;
    // A buffer too small for the value gets ERROR_MORE_DATA and the size needed, and no bytes are
    // written, as small[0] still being 9 shows.
    EXPECT_EQ(RegQueryValueExW(key.hkey, L"S", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 14u); // six UTF-16 units and the terminator
    EXPECT_EQ(small[0], 9);
    // A missing value and a missing subkey both report ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(RegQueryValueExW(key.hkey, L"Missing", nullptr, &type, small, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Missing", 0, KEY_READ, &key.hkey),
              ERROR_FILE_NOT_FOUND);
    const DWORD one = 1;
    // The key was opened with only KEY_QUERY_VALUE, so a write is refused.
    EXPECT_EQ(RegSetValueExW(key.hkey, L"S", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_ACCESS_DENIED); // opened for reading only

    // The ANSI query matches "s" to "S", converts the stored string to narrow bytes, and counts
    // the terminator in size: six characters plus one NUL gives 7.
    char narrow[16];
    size = sizeof narrow;
    ASSERT_EQ(
        RegQueryValueExA(key.hkey, "s", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &size), 0);
    EXPECT_EQ(std::string(narrow, size), std::string("abcdef\0", 7));
}

TEST(Registry, KeysAreEnumeratedAndDeleted) {
    // Lists b before A and gives A a subkey, so both the enumeration order and the refusal to
    // delete a key with subkeys can be checked.
    tovix::test::ScopedRegistry registry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\E\\b]\n"
                                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\E\\A]\n"
                                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\E\\A\\deep]\n");
    Opened key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\E", 0, KEY_ALL_ACCESS, &key.hkey), 0);
    std::vector<std::wstring> names;
    wchar_t name[64];
    // Counts up from index 0 until ERROR_NO_MORE_ITEMS. length goes in as the buffer size in
    // characters and comes back as the name's length without the terminator, so it is reset before
    // each call.
    for (DWORD i = 0;; ++i) {
        DWORD length = 64;
        const LSTATUS code =
            RegEnumKeyExW(key.hkey, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (code == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(code, 0);
        names.emplace_back(name, length);
    }
    // The names come back as A then b, not in the order the file lists them.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"A", L"b"}));
    // Deletion matches names in any case, and a key goes only after its subkeys: deep first, then
    // A, after which a second delete finds nothing.
    EXPECT_EQ(RegDeleteKeyExW(key.hkey, L"a", 0, 0), ERROR_ACCESS_DENIED); // has a subkey
    EXPECT_EQ(RegDeleteKeyExW(key.hkey, L"A\\DEEP", 0, 0), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyExW(key.hkey, L"A", 0, 0), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyExW(key.hkey, L"A", 0, 0), ERROR_FILE_NOT_FOUND);
    // The saved file no longer holds a header for A.
    EXPECT_EQ(registry.read().find("\\A]"), std::string::npos) << registry.read();
}

// Children write while the parent reads: every write lands, and the parent's cached copy is
// replaced as soon as the file changes.
TEST(Registry, ValuesWrittenByOtherProcessesAreSeenAndNoneIsLost) {
    tovix::test::ScopedRegistry registry;
    DWORD type = 0;
    std::vector<BYTE> data;
    // The parent reads before any child writes, so it holds a copy taken early; the reads at the
    // end pass only if that copy is replaced.
    EXPECT_EQ(queryValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared", L"w0_0", 0, type, data),
              ERROR_FILE_NOT_FOUND);
    // Three children each write twenty distinct names, so the parent checks sixty values.
    constexpr int kWriters = 3;
    constexpr int kValues = 20;
    std::vector<pid_t> children;
    // The children run at the same time, so their writes to the one key can interleave.
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int v = 0; v < kValues; ++v) {
                const std::wstring name = L"w" + std::to_wstring(w) + L"_" + std::to_wstring(v);
                // A child reports a failed write by exiting with 1, and leaves through _exit so
                // that no atexit handlers run in the forked copy of the test process.
                if (setDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared", name.c_str(), v) != 0)
                    ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        // Every child is waited for before reading, so a missing value means it was lost, not
        // merely late.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int w = 0; w < kWriters; ++w) {
        for (int v = 0; v < kValues; ++v) {
            const std::wstring name = L"w" + std::to_wstring(w) + L"_" + std::to_wstring(v);
            ASSERT_EQ(
                queryValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared", name.c_str(), 0, type, data),
                ERROR_SUCCESS)
                << "lost " << std::string(name.begin(), name.end());
            // Each value's low byte is its index v, at most 19.
            EXPECT_EQ(data[0], v);
        }
    }
}

// The writers' lock is the writer's private file: a user who may read the registry cannot open
// it, so cannot hold the writers up; readers take no lock at all.
TEST(Registry, AUserWhoMayOnlyReadTheRegistryCannotHoldItsWritersUp) {
    tovix::test::ScopedRegistry registry;
    ASSERT_EQ(setDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Held", L"first", 1), ERROR_SUCCESS);
    // The lock sits beside the registry file with ".lock" appended, and it exists once a write has
    // happened.
    const std::string lock = registry.path() + ".lock";
    struct stat status {};
    // lstat does not follow a symbolic link, so a link at that path would show the link's own mode
    // and fail the check.
    ASSERT_EQ(::lstat(lock.c_str(), &status), 0);
    // Only the owner may read or write the lock, and the owner is the user who wrote.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, ::geteuid());
    // Without a second user to run as, only the lock's mode and owner are checked.
    if (!tovix::test::otherUser())
        return;
    // The folder and the registry are readable by everyone, as /etc/tovix is.
    std::filesystem::permissions(std::filesystem::path(registry.path()).parent_path(),
                                 std::filesystem::perms(0755));
    ::chmod(registry.path().c_str(), 0644);
    // flock -n fails at once instead of waiting, so a nonzero exit with "Permission denied" shows
    // the other user could not even open the lock file, let alone hold it.
    const auto held = tovix::test::runAsOtherUser("/usr/bin/flock", {"-n", lock, "true"});
    EXPECT_NE(held.exitCode, 0) << held.output;
    EXPECT_NE(held.output.find("Permission denied"), std::string::npos) << held.output;
    // The writer still gets through after the attempt, so nothing was left holding the lock.
    ASSERT_EQ(setDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Held", L"second", 2), ERROR_SUCCESS);
}

} // namespace
