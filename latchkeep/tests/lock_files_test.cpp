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
        folder = EngineEnvironment::instance().root() + "/files-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ConfigStore::set("shm.flock_dir", folder);
    }
    void TearDown() override { EngineEnvironment::applyToConfig(); }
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

TEST(ResourceNames, NamesThatReadAsEscapingPathsAreRefused) {
    const char* refused[] = {"../victim", "../../x", "a/../b", ".", "..", "/etc/passwd", "./a"};
    for (const char* name : refused) {
        EXPECT_THROW(checkResourceName(name), LatchKeepException) << '"' << name << '"';
    }
    EXPECT_THROW(checkResourceName(std::string("a\0b", 3)), LatchKeepException);
    EXPECT_NO_THROW(checkResourceName("a.b/..c/d.."));
    EXPECT_EQ(0u, tovix::test::raisedMessage<LatchKeepException>([] {
                      checkResourceName("../victim");
                  }).find("[LatchKeepException] Invalid resource name \"../victim\""));
}

} // namespace
