// File removal with take-over, retries and the recycler; the temporary folder and files.
#include "acl_rows.h"

#include "platform/errors.h"
#include "platform/file_removal.h"
#include "platform/security_store.h"
#include "runtime/file_removal.h"
#include "runtime/vexception.h"
#include "tests/support/raised_message.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

using namespace acltest;
using namespace platform::security;
using tovix::test::raisedMessage;
namespace fs = std::filesystem;

namespace {

std::wstring wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// A drive C: of its own, so that recycler folders land in the test's folder.
class FileRemovalTest : public ::testing::Test {
protected:
    FileRemovalTest() : drive_("TOVIX_DRIVE_C", dir_.path()) {}
    void TearDown() override { resetStore(); }

    std::string makeFile(const std::string& name) {
        const std::string path = dir_.file(name);
        std::ofstream(path) << "content";
        return path;
    }
    // C:\name for a file of the test's drive.
    static std::wstring onDrive(const std::string& name) { return L"C:\\" + wide(name); }

    tovix::test::ScopedTempDir dir_;
    tovix::test::ScopedEnv drive_;
};

} // namespace

TEST_F(FileRemovalTest, AMissingFileCountsAsRemovedInBothModes) {
    EXPECT_NO_THROW(removeFile(onDrive("missing.txt"), true, false, 0, 0));
    EXPECT_NO_THROW(removeFile(onDrive("missing.txt"), true, true, 0, 0));
}

TEST_F(FileRemovalTest, AReadOnlyFileGoesOnlyWithTheTakeOver) {
    const std::string path = makeFile("readonly.txt");
    ::chmod(path.c_str(), 0444);
    const std::wstring message =
        raisedMessage([&] { removeFile(onDrive("readonly.txt"), false, false, 0, 0); });
    EXPECT_NE(message.find(L"Access is denied."), std::wstring::npos) << message;
    EXPECT_NE(message.find(L"DeleteFile '\\\\?\\C:\\readonly.txt'"), std::wstring::npos) << message;
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(callCount(Call::DeleteFile), 1u);

    removeFile(onDrive("readonly.txt"), true, false, 0, 0);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(callCount(Call::DeleteFile), 3u); // refused, then deleted after the take-over
}

// The take-over clears read-only on the entry itself, looked at and changed on its own
// descriptor, and only on the user's own plain file: a second name of a root-only read-only file,
// or another user's read-only file, is not made writable (the removal fails, naming it), and a
// link goes as a link; the files they lead to keep their modes.
TEST_F(FileRemovalTest, TheTakeOverChangesTheModeOfTheUsersOwnFileAlone) {
    const std::string secret = makeFile("secret.txt");
    const struct {
        const char* what;
        std::function<void(const std::string&)> plant;
        bool removed;
    } cases[] = {
        {"second name", [&](const std::string& name) { fs::create_hard_link(secret, name); },
         false},
        {"link", [&](const std::string& name) { fs::create_symlink(secret, name); }, true},
        {"file of another user",
         [](const std::string& name) {
             std::ofstream(name) << "theirs";
             ::chmod(name.c_str(), 0444);
             ::chown(name.c_str(), 65534, 65534);
         },
         false},
    };
    for (const auto& c : cases) {
        if (::geteuid() != 0 && std::string(c.what) == "file of another user")
            continue;
        SCOPED_TRACE(c.what);
        ::chmod(secret.c_str(), 0400);
        const std::string planted = dir_.file("planted.txt");
        c.plant(planted);
        const mode_t before = modeOf(planted);
        const std::wstring message =
            raisedMessage([&] { removeFile(onDrive("planted.txt"), true, false, 0, 0); });
        EXPECT_EQ(message == L"(nothing raised)", c.removed)
            << std::string(message.begin(), message.end());
        EXPECT_EQ(fs::exists(fs::symlink_status(planted)), !c.removed);
        EXPECT_EQ(modeOf(secret), 0400u);
        if (!c.removed) {
            EXPECT_EQ(modeOf(planted), before);
        }
        fs::remove(planted);
    }
}

TEST_F(FileRemovalTest, ADenyingDaclIsReplacedBeforeTheSecondAttempt) {
    const std::string path = makeFile("denied.txt");
    const SidBytes user = systemProcessToken().user;
    ObjectSecurity security;
    security.owner = user;
    security.dacl =
        aclBytes({{D, 0, DELETE, RunTime::sidToString(const_cast<BYTE*>(user.data())).c_str()},
                  {A, 0, FILE_ALL_ACCESS, kEveryone}},
                 0);
    setFileSecurity(path, security);
    EXPECT_THROW(removeFile(onDrive("denied.txt"), false, false, 0, 0), VAccessDeniedException);
    removeFile(onDrive("denied.txt"), true, false, 0, 0);
    EXPECT_FALSE(fs::exists(path));
}

namespace {

// Each wait is recorded as its length and the number of delete attempts made before it.
std::vector<std::pair<DWORD, unsigned>> g_waits;
void recordWait(DWORD ms) {
    g_waits.emplace_back(ms, callCount(Call::DeleteFile));
}

} // namespace

TEST_F(FileRemovalTest, RetriesAreBoundedAndEachWaitsFirst) {
    const RunTime::RetrySleep previous = setFileRemovalRetrySleep(recordWait);
    const std::string path = makeFile("locked.txt");
    using Waits = std::vector<std::pair<DWORD, unsigned>>;
    struct Case {
        bool resetSecurity;
        int retries;
        unsigned attempts;
        Waits waits;
    } cases[] = {{false, 0, 1, {}},
                 {false, 2, 3, {{5, 1}, {5, 2}}},
                 {true, 2, 4, {{5, 2}, {5, 3}}}}; // the take-over's attempt follows at once
    for (const Case& c : cases) {
        resetStore();
        g_waits.clear();
        failNext(Call::DeleteFile, ERROR_SHARING_VIOLATION, 100);
        EXPECT_THROW(removeFile(onDrive("locked.txt"), c.resetSecurity, false, c.retries, 5),
                     VSharingViolationException);
        EXPECT_EQ(callCount(Call::DeleteFile), c.attempts) << c.retries << c.resetSecurity;
        EXPECT_EQ(g_waits, c.waits) << c.retries << c.resetSecurity;
    }
    // A lock that goes away during the retries: no wait after the attempt that succeeds.
    resetStore();
    g_waits.clear();
    failNext(Call::DeleteFile, ERROR_SHARING_VIOLATION, 2);
    removeFile(onDrive("locked.txt"), false, false, 3, 7);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(g_waits, (Waits{{7, 1}, {7, 2}}));
    setFileRemovalRetrySleep(previous);
}

TEST_F(FileRemovalTest, TheRecyclerTakesTheFileUnderANewNameAndDeletesItThere) {
    fs::create_directory(dir_.file("data"));
    const std::string path = makeFile("data/old.log");
    removeFile(onDrive("data\\old.log"), true, true, 0, 0);
    EXPECT_FALSE(fs::exists(path));
    const std::string recycler = dir_.file("Recycler/{86066D57-9347-46a7-B4DB-971D9EF36D29}");
    ASSERT_TRUE(fs::is_directory(recycler));
    EXPECT_TRUE(fs::is_empty(recycler));
    // Everyone may pass files in, and only through the folders.
    auto security = fileSecurity(dir_.file("Recycler"));
    ASSERT_TRUE(security && security->dacl);
    const std::vector<Row> expected = {
        {A, OI | CI, GENERIC_ALL, kAdmins},
        {A, OI | CI, GENERIC_ALL, kSystem},
        {A, CI,
         SYNCHRONIZE | READ_CONTROL | DELETE | FILE_READ_ATTRIBUTES | FILE_DELETE_CHILD |
             FILE_TRAVERSE | FILE_ADD_SUBDIRECTORY | FILE_ADD_FILE | FILE_LIST_DIRECTORY,
         kEveryone},
        {A, OI | IO, SYNCHRONIZE | READ_CONTROL | DELETE | FILE_READ_ATTRIBUTES, kEveryone}};
    EXPECT_EQ(rowsOf(reinterpret_cast<PACL>(security->dacl->data())), expected);

    // A moved file that cannot be deleted yet stays in the recycler.
    makeFile("data/busy.log");
    failNext(Call::DeleteFile, ERROR_SHARING_VIOLATION, 1);
    removeFile(onDrive("data\\busy.log"), false, true, 0, 0);
    EXPECT_FALSE(fs::exists(dir_.file("data/busy.log")));
    EXPECT_FALSE(fs::is_empty(recycler));

    failNext(Call::MoveFile, ERROR_ACCESS_DENIED, 5);
    makeFile("data/stuck.log");
    const std::wstring message =
        raisedMessage([] { removeFile(onDrive("data\\stuck.log"), false, true, 0, 0); });
    EXPECT_NE(message.find(L"Move file 'C:\\data\\stuck.log' to '\\\\?\\C:\\Recycler\\{86066D57"),
              std::wstring::npos)
        << message;
}

TEST_F(FileRemovalTest, AMissingTemporaryFolderIsMadeForItsOwnerOnly) {
    tovix::test::ScopedEnv tmp("TMP", dir_.file("tmp/sub"));
    const std::wstring path = tempPath();
    EXPECT_EQ(path.back(), L'\\');
    ASSERT_TRUE(fs::is_directory(dir_.file("tmp/sub")));
    EXPECT_EQ(modeOf(dir_.file("tmp/sub")), 0700u);
    auto security = fileSecurity(dir_.file("tmp/sub"));
    ASSERT_TRUE(security && security->dacl);
    for (const Row& row : rowsOf(reinterpret_cast<PACL>(security->dacl->data())))
        EXPECT_NE(row.sid, kEveryone);
    // An existing folder is left as it is.
    ::chmod(dir_.file("tmp/sub").c_str(), 0755);
    EXPECT_EQ(tempPath(), path);
    EXPECT_EQ(modeOf(dir_.file("tmp/sub")), 0755u);
}

TEST_F(FileRemovalTest, PrivateTemporaryFilesGoToTheProductFolder) {
    tovix::test::ScopedEnv tmp("TMP", dir_.file("tmp"));
    fs::create_directory(dir_.file("tmp"));
    fs::create_directory(dir_.file("root"));
    {
        // Without a product root, the system temporary folder is the only place left.
        tovix::test::ScopedRegistry noRoot("");
        const std::wstring inTemp = privateTempFileName();
        EXPECT_EQ(inTemp.rfind(L"C:\\tmp\\", 0), 0u) << inTemp;
    }
    tovix::test::ScopedRegistry registry(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n"
        "\"PRODUCT_ROOT_D\"=\"C:\\\\root\"\n");
    // A missing folder is made, for its user alone: rows of a table wait there for an import
    // and must be found again by name after a crash, never in the shared system folder.
    EXPECT_EQ(privateTempFolder(), L"C:\\root\\PrivateTemp");
    EXPECT_EQ(modeOf(dir_.file("root/PrivateTemp")) & 0077, 0u);
    std::wstring name;
    {
        TempFileGuard guard(privateTempFileName());
        name = guard.name;
        EXPECT_EQ(name.rfind(L"C:\\root\\PrivateTemp\\", 0), 0u) << name;
        const std::string native =
            dir_.file("root/PrivateTemp/" + std::string(name.begin() + 20, name.end()));
        ASSERT_TRUE(fs::exists(native));
        EXPECT_EQ(fs::file_size(native), 0u);
        EXPECT_EQ(modeOf(native), 0600u);
    }
    EXPECT_TRUE(fs::is_empty(dir_.file("root/PrivateTemp")));
    EXPECT_NO_THROW(TempFileGuard(onDrive("tmp\\gone.tmp")));
    // It holds its user's files alone: open to other users, even sticky, it is refused, naming
    // it.
    ::chmod(dir_.file("root/PrivateTemp").c_str(), 01777);
    const std::wstring refused = raisedMessage([] { privateTempFolder(); });
    EXPECT_EQ(
        refused.rfind(wide("The folder " + dir_.file("root/PrivateTemp") + " of the user "), 0), 0u)
        << std::string(refused.begin(), refused.end());
    EXPECT_NE(refused.find(L" may be written by other users (mode 1777)"), std::wstring::npos)
        << std::string(refused.begin(), refused.end());
}
