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
        folder = EngineEnvironment::instance().root() + "/files-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ConfigStore::set("shm.flock_dir", folder);
    }
    void TearDown() override { EngineEnvironment::applyToConfig(); }
    std::string locks() const { return folder + "/container_locks"; }
    std::string folder;
};

TEST_F(LockFilesTest, LockFolderAndFilesAreMadeOnDemandForTheGroup) {
    const mode_t previous = ::umask(022);
    const std::string path = lockFilePath("container.lock");
    ::umask(previous);
    EXPECT_EQ(folder + "/container.lock", path);
    EXPECT_TRUE(fs::is_regular_file(path));
    struct stat info {};
    ASSERT_EQ(0, ::stat(folder.c_str(), &info));
    EXPECT_EQ(0770u, info.st_mode & 0777);
}

TEST_F(LockFilesTest, ResourceNamesBecomeFoldersAndEmptiedFoldersGoAway) {
    EXPECT_EQ(locks() + "/a/b/c.lock", resourceLockFilePath("a/b/c"));
    EXPECT_EQ(locks() + "/a/y.lock", resourceLockFilePath("a/y"));
    EXPECT_EQ(locks() + "/plain.lock", resourceLockFilePath("plain"));
    EXPECT_TRUE(fs::is_regular_file(locks() + "/a/b/c.lock"));

    removeResourceLockFile("a/b/c");  // removes c.lock and b, stops at a (holds y.lock)
    EXPECT_FALSE(fs::exists(locks() + "/a/b"));
    EXPECT_TRUE(fs::exists(locks() + "/a/y.lock"));
    removeResourceLockFile("a/y");
    removeResourceLockFile("plain");
    EXPECT_FALSE(fs::exists(locks() + "/a"));
    EXPECT_TRUE(fs::is_empty(locks()));  // container_locks itself stays
    EXPECT_NO_THROW(removeResourceLockFile("never/made"));
}

TEST_F(LockFilesTest, NamesThatLeaveTheFolderOrNameNoFileAreRefused) {
    fs::create_directories(locks());
    const std::string victim = folder + "/victim.lock";
    std::ofstream(victim) << "precious";
    const char* refused[] = {"../victim", "../../x", "a/../b", ".", "..", "/etc/passwd", "./a"};
    for (const char* name : refused) {
        EXPECT_THROW(resourceLockFilePath(name), LatchKeepException) << '"' << name << '"';
        removeResourceLockFile(name);
    }
    EXPECT_THROW(checkResourceName(std::string("a\0b", 3)), LatchKeepException);
    EXPECT_NO_THROW(checkResourceName("a.b/..c/d.."));
    std::ifstream in(victim);
    std::string content;
    in >> content;
    EXPECT_EQ("precious", content);
    EXPECT_EQ(0u, tovix::test::raisedMessage<LatchKeepException>([] { resourceLockFilePath("../victim"); })
                      .find("[LatchKeepException] Invalid resource name \"../victim\""));
}

}  // namespace
