/*
 * Tests that lockFilePath makes lock files inside the folder named by the shm.flock_dir setting,
 * creating it for its group and refusing a folder other users could write, and that
 * checkResourceName refuses names that step out of a folder. SetUp points shm.flock_dir at a
 * folder named after the running test, so tests do not share lock folders, and TearDown calls
 * EngineEnvironment::applyToConfig after each test.
 */
#include "engine_environment.h"

#include "lm_lib/config_store.h"
#include "lm_lib/exceptions.h"
#include "lm_lib/lock_files.h"
#include "tests/support/raised_message.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace fs = boost::filesystem;

namespace {

class LockFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineEnvironment::instance();
        // For example, root + "/files-LockFolderAndFilesAreMadeOnDemandForTheGroup"; the folder is
        // only named here, and the first test expects lockFilePath itself to create it.
        folder = EngineEnvironment::instance().root() + "/files-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ConfigStore::set("shm.flock_dir", folder);
    }
    void TearDown() override { EngineEnvironment::applyToConfig(); }
    std::string folder;
};

TEST_F(LockFilesTest, LockFolderAndFilesAreMadeOnDemandForTheGroup) {
    // A umask of 022 would leave a plain folder at 0755, so the 0770 expected below shows the
    // group gets write access whatever the umask; the old mask is put back right after the one
    // call.
    const mode_t previous = ::umask(022);
    const std::string path = lockFilePath("container.lock");
    ::umask(previous);
    EXPECT_EQ(folder + "/container.lock", path);
    EXPECT_TRUE(fs::is_regular_file(path));
    struct stat info {};
    ASSERT_EQ(0, ::stat(folder.c_str(), &info));
    EXPECT_EQ(0770u, info.st_mode & 0777);
}

// Only the users sharing the engine (the lock folder's group) may put a file in the lock folder:
// a folder every user may write, another user's, a link, or one reached through a folder
// others may write is refused, naming it, before a file is made in it. Missing parents are made.
TEST_F(LockFilesTest, ALockFolderAnotherUserCouldFillIsRefusedNamingIt) {
    // Each case puts a folder, a link or nothing at folder/name and then points shm.flock_dir
    // there; "deep/er" with mode 0 has nothing made beforehand.
    const struct {
        const char* name;
        mode_t mode; // of the folder at the lock folder's place, 0 for none
        uid_t owner;
        const char* parentOfLockFolder; // a folder made 0777 above it, or ""
        const char* refusal;            // "" when used
    } cases[] = {
        {"group", 0770, 0, "", ""},
        {"deep/er", 0, 0, "", ""},
        {"everyone", 0777, 0, "", "may be written by every user (mode 0777)"},
        {"sticky", 01777, 0, "", "may be written by every user (mode 1777)"},
        {"theirs", 0700, 65534, "", "belongs to the user nobody"},
        {"under/open", 0700, 0, "under", "may be written by other users (mode 0777)"},
        {"link", 0, 0, "", "is a link, which is not followed"},
    };
    fs::create_directories(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a folder to another user needs root, so such cases are skipped otherwise.
        if (c.owner != 0 && ::geteuid() != 0)
            continue;
        const std::string lockFolder = folder + "/" + c.name;
        // For "under/open" only the parent is opened to everyone, so the refusal comes from the
        // path above the 0700 lock folder.
        if (*c.parentOfLockFolder != 0) {
            const std::string parent = folder + "/" + c.parentOfLockFolder;
            fs::create_directories(parent);
            ASSERT_EQ(0, ::chmod(parent.c_str(), 0777));
        }
        if (c.mode != 0) {
            fs::create_directories(lockFolder);
            ASSERT_EQ(0, ::chmod(lockFolder.c_str(), c.mode));
            ASSERT_EQ(0, ::chown(lockFolder.c_str(), c.owner, 0));
        }
        if (std::string(c.name) == "link") {
            fs::create_directories(folder + "/linked");
            fs::create_directory_symlink(folder + "/linked", lockFolder);
        }
        ConfigStore::set("shm.flock_dir", lockFolder);
        const std::string raised =
            tovix::test::raisedMessage<fs::filesystem_error>([] { lockFilePath("a.lock"); });
        // An empty refusal means the case must pass. Otherwise the message must name both the
        // reason and the lock folder, and no a.lock may be left behind.
        if (*c.refusal == 0) {
            EXPECT_EQ("(nothing raised)", raised);
            EXPECT_TRUE(fs::is_regular_file(lockFolder + "/a.lock"));
        } else {
            EXPECT_NE(std::string::npos, raised.find(c.refusal)) << raised;
            EXPECT_NE(std::string::npos, raised.find(lockFolder)) << raised;
            EXPECT_FALSE(fs::exists(lockFolder + "/a.lock"));
        }
    }
    // "deep" was made as a missing parent and ends 0755, while the lock folder "deep/er" ends
    // 0770: only the last folder is opened to the group.
    struct stat info {};
    ASSERT_EQ(0, ::stat((folder + "/deep").c_str(), &info));
    EXPECT_EQ(0755u, info.st_mode & 0777);
    ASSERT_EQ(0, ::stat((folder + "/deep/er").c_str(), &info));
    EXPECT_EQ(0770u, info.st_mode & 0777);
}

TEST(ResourceNames, NamesThatReadAsEscapingPathsAreRefused) {
    // Each name has a whole "." or ".." part, a leading slash, or both; dots inside a part, as in
    // "a.b/..c/d..", are accepted.
    const char* refused[] = {"../victim", "../../x", "a/../b", ".", "..", "/etc/passwd", "./a"};
    for (const char* name : refused) {
        EXPECT_THROW(checkResourceName(name), LatchKeepException) << '"' << name << '"';
    }
    EXPECT_THROW(checkResourceName(std::string("a\0b", 3)), LatchKeepException);
    EXPECT_NO_THROW(checkResourceName("a.b/..c/d.."));
    // The message must begin, at position 0, with the exception tag and the quoted name.
    EXPECT_EQ(0u, tovix::test::raisedMessage<LatchKeepException>([] {
                      checkResourceName("../victim");
                  }).find("[LatchKeepException] Invalid resource name \"../victim\""));
}

} // namespace
