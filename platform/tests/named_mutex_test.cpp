#include "platform/errors.h"
#include "platform/named_object_path.h"
#include "platform/sync_objects.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using tovix::test::ScopedEnv;
using tovix::test::ScopedTempDir;

class NamedMutex : public ::testing::Test {
protected:
    ScopedTempDir dir;
    ScopedEnv run{"TOVIX_RUN_DIR", dir.path()};
};

// The handle closed last by the owner thread abandons the mutex at once; closed by another
// thread, the mutex stays its owner's until that thread ends, and is abandoned then.
TEST_F(NamedMutex, ClosingTheLastHandleOfAHeldMutexAbandonsIt) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Global\\closed-while-held");
    ASSERT_NE(mutex, nullptr);
    CloseHandle(mutex);
    mutex = CreateMutexW(nullptr, FALSE, L"Local\\closed-while-held");
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
    ASSERT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "abandoned once, not twice";
    ASSERT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);

    std::promise<HANDLE> taken;
    std::promise<void> closed;
    std::thread owner([&] {
        taken.set_value(CreateMutexW(nullptr, TRUE, L"closed-by-another-thread"));
        closed.get_future().wait();
    });
    CloseHandle(taken.get_future().get());
    mutex = CreateMutexW(nullptr, FALSE, L"closed-by-another-thread");
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT) << "its owner thread still runs";
    closed.set_value();
    owner.join();
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

// A child made by fork shares the handle but not the ownership: it neither takes the mutex
// again as its owner nor gives it back.
TEST_F(NamedMutex, AForkedChildDoesNotOwnItsParentsMutex) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Global\\held-across-fork");
    ASSERT_NE(mutex, nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool waitsForIt = WaitForSingleObject(mutex, 0) == WAIT_TIMEOUT;
        const bool cannotRelease = !ReleaseMutex(mutex) && GetLastError() == ERROR_NOT_OWNER;
        ::_exit(waitsForIt && cannotRelease ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "still the parent's, recursively";
    ASSERT_TRUE(ReleaseMutex(mutex));
    ASSERT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

// A program that takes the mutex with flock alone and holds it: a wait here times out as it
// would for any other holder, and takes the mutex once that program has given it back.
TEST_F(NamedMutex, AWaitForAMutexAFlockOnlyProgramHoldsTimesOut) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Global\\flocked");
    ASSERT_NE(mutex, nullptr);
    const std::string file = platform::namedObjectPath("Global\\flocked");
    const int other = ::open(file.c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    EXPECT_EQ(WaitForSingleObject(mutex, 100), WAIT_TIMEOUT);
    ::close(other);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

} // namespace
