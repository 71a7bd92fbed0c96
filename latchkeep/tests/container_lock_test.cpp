// The container lock keeps one descriptor per process: threads sharing it must still
// exclude other processes as long as any of them holds it, a forked child must not share
// the parent's hold, and a deleted file is opened afresh.
#include "engine_environment.h"

#include "lm_lib/config_store.h"
#include "lm_lib/file_lock.h"
#include "lm_lib/lock_files.h"
#include "lm_lib/non_blocking_lock/shared/container_lock.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

class ContainerLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = EngineEnvironment::instance().root() + "/container-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ConfigStore::set("shm.flock_dir", folder);
    }
    void TearDown() override { EngineEnvironment::applyToConfig(); }

    // Whether another process could take container.lock exclusively right now.
    bool otherProcessCanTakeIt() const {
        const pid_t child = ::fork();
        if (child == 0) {
            FileLock other(folder + "/container.lock");
            ::_exit(other.try_lock() ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::string folder;
};

TEST_F(ContainerLockTest, SharedHoldsOfOneProcessKeepOutOthersUntilTheLastEnds) {
    ContainerLock first;
    ContainerLock second;
    first.lock_sharable();
    second.lock_sharable();
    first.unlock();
    EXPECT_FALSE(otherProcessCanTakeIt());
    second.unlock();
    EXPECT_TRUE(otherProcessCanTakeIt());

    {
        ContainerLock exclusive;
        exclusive.lock();
        EXPECT_FALSE(otherProcessCanTakeIt());
    }
    EXPECT_TRUE(otherProcessCanTakeIt());
}

TEST_F(ContainerLockTest, ForkedChildDoesNotShareTheParentsHold) {
    ContainerLock parentHold;
    parentHold.lock_sharable();
    const pid_t child = ::fork();
    if (child == 0) {
        ContainerLock childHold;
        childHold.lock_sharable();
        childHold.unlock();  // must not end the parent's hold
        FileLock other(folder + "/container.lock");
        ::_exit(other.try_lock() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the child's release dropped the parent's shared lock";
    parentHold.unlock();
}

TEST_F(ContainerLockTest, DeletedFileIsMadeAgainAndLocked) {
    { ContainerLock hold; hold.lock(); }
    ASSERT_EQ(0, ::unlink((folder + "/container.lock").c_str()));
    ContainerLock hold;
    hold.lock();
    EXPECT_FALSE(otherProcessCanTakeIt());
}

}  // namespace
