#include "lm_lib/shm_define.h"
#include "platform/errors.h"
#include "platform/named_mutex_file.h"
#include "platform/named_object_path.h"
#include "platform/security.h"
#include "platform/sync_objects.h"
#include "tests/support/other_user.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/seccomp.h>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The name holds characters the lock file's name must escape, so both sides have to agree on
// more than the plain case.
constexpr const char* kMutexValue = "Lock Engine/Mutex 1";
constexpr const wchar_t* kMutexName = L"Global\\Lock Engine/Mutex 1";

// One machine for the whole suite: the lock engine finds its mutex's lock file once per process.
class NamedMutexAcrossComponents : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "named-mutex-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        ::chmod(root_.c_str(), 0755); // the mutex folder is every user's
        ::setenv("TOVIX_RUN_DIR", (root_ / "run").c_str(), 1);
        ::setenv("TOVIX_REGISTRY", (root_ / "registry.reg").c_str(), 1);
        std::ofstream(root_ / "registry.reg")
            << "Windows Registry Editor Version 5.00\n\n"
            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovix\\KDX Config\\Config]\n"
            << "\"lmmutex\"=\"" << kMutexValue << "\"\n";
    }
    static void TearDownTestSuite() {
        ::unsetenv("TOVIX_RUN_DIR");
        ::unsetenv("TOVIX_REGISTRY");
        fs::remove_all(root_);
    }

private:
    static fs::path root_;
};

fs::path NamedMutexAcrossComponents::root_;

// How a process takes and gives back the mutex: through a platform handle or the lock engine.
struct Side {
    const char* name;
    std::function<bool()> take;           // waits
    std::function<std::string()> tryTake; // "taken", "abandoned" or "busy"
    std::function<void()> giveBack;
};

// The lock engine's mutex is every user's: PHP workers of all users take it.
SECURITY_ATTRIBUTES* everyone() {
    static SECURITY_DESCRIPTOR descriptor;
    static SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
    return &attributes;
}

// One handle for the process; a forked child uses the one it inherited, as a handle allows.
HANDLE platformHandle() {
    static const HANDLE handle = CreateMutexW(everyone(), FALSE, kMutexName);
    return handle;
}

// The product makes the mutex's lock file; the engine only opens it.
void makeTheLockFileAsTheProductDoes() {
    ASSERT_EQ(WaitForSingleObject(platformHandle(), 0), WAIT_OBJECT_0);
    ReleaseMutex(platformHandle());
}

ShmDefine::NamedObjectMutex engineMutex;

const Side kPlatform{"platform",
                     [] { return WaitForSingleObject(platformHandle(), INFINITE) != WAIT_FAILED; },
                     [] {
                         switch (WaitForSingleObject(platformHandle(), 0)) {
                         case WAIT_OBJECT_0:
                             return "taken";
                         case WAIT_ABANDONED:
                             return "abandoned";
                         case WAIT_TIMEOUT:
                             return "busy";
                         default:
                             return "failed";
                         }
                     },
                     [] { ReleaseMutex(platformHandle()); }};

const Side kEngine{"engine",
                   [] {
                       engineMutex.lock();
                       return true;
                   },
                   [] { return engineMutex.try_lock() ? "taken" : "busy"; },
                   [] { engineMutex.unlock(); }};

// A child process that takes the mutex on the given side and reports; it holds the mutex
// until it is killed.
pid_t childHolding(const Side& side) {
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const char taken = side.take() ? '1' : '0';
        if (::write(ready[1], &taken, 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char taken = 0;
    const bool holding = ::read(ready[0], &taken, 1) == 1 && taken == '1';
    ::close(ready[0]);
    return holding ? pid : -1;
}

TEST_F(NamedMutexAcrossComponents, EachSideWaitsForTheOther) {
    // The product creates the mutex; the engine only opens it.
    const HANDLE mutex = CreateMutexW(everyone(), TRUE, kMutexName);
    ASSERT_NE(mutex, nullptr) << GetLastError();
    ASSERT_TRUE(fs::exists(platform::namedObjectPath("Global\\" + std::string(kMutexValue))));

    ShmDefine::NamedObjectMutex engine;
    EXPECT_FALSE(engine.try_lock()) << "the engine took a mutex a platform program holds";
    ASSERT_TRUE(ReleaseMutex(mutex));
    ASSERT_TRUE(engine.try_lock());

    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT)
        << "a platform program took the mutex the engine holds";
    engine.unlock();
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

// Processes exclude each other whichever side each takes the mutex through, and a holder
// killed while it holds it leaves it to the other side (the engine counts an abandoned mutex
// as taken).
TEST_F(NamedMutexAcrossComponents, AHolderKilledOnOneSideLeavesTheMutexToTheOther) {
    makeTheLockFileAsTheProductDoes();
    const struct {
        const Side* holder;
        const Side* taker;
        const char* afterTheKill;
    } cases[] = {
        {&kEngine, &kPlatform, "abandoned"},
        {&kPlatform, &kEngine, "taken"},
        {&kPlatform, &kPlatform, "abandoned"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.holder->name) + " holds, " + c.taker->name + " takes");
        const pid_t child = childHolding(*c.holder);
        ASSERT_GT(child, 0);
        EXPECT_EQ(c.taker->tryTake(), "busy") << "taken beside another process's hold";
        ::kill(child, SIGKILL);
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
        EXPECT_EQ(c.taker->tryTake(), c.afterTheKill);
        c.taker->giveBack();
        EXPECT_EQ(c.taker->tryTake(), "taken") << "abandoned once, not twice";
        c.taker->giveBack();
    }
}

// Once a process has set the mutex up, a hold that meets no other holder enters the kernel
// not once: the child runs its holds under strict seccomp, which kills it at any system call
// but read, write and exit.
TEST_F(NamedMutexAcrossComponents, AnUncontendedHoldOnEitherSideMakesNoSystemCall) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's run-time makes system calls of its own";
#endif
    makeTheLockFileAsTheProductDoes();
    for (const Side* side : {&kPlatform, &kEngine}) {
        SCOPED_TRACE(side->name);
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            platform::NamedMutexFile::setRemovalCheckInterval(std::chrono::hours(1));
            for (int i = 0; i < 100; ++i) { // set-up, and memory the holds reuse
                if (side->tryTake() != "taken")
                    ::_exit(2);
                side->giveBack();
            }
            if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0)
                ::_exit(3);
            for (int i = 0; i < 10000; ++i) {
                if (side->tryTake() != "taken")
                    ::syscall(SYS_exit, 4); // exit_group, which _exit makes, is not allowed
                side->giveBack();
            }
            if (::write(report[1], "1", 1) != 1)
                ::syscall(SYS_exit, 5);
            ::syscall(SYS_exit, 0);
        }
        ::close(report[1]);
        char done = 0;
        const bool reported = ::read(report[0], &done, 1) == 1;
        ::close(report[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(reported && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "a hold made a system call: killed by signal "
                                    : "exited with ")
            << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    }
}

// What a process of another user does to the lock file of a mutex open to everyone (garbage,
// forged owners, the file cut short, its contents replaced) costs that mutex alone: a process
// that uses the mutex and takes and gives it back in a loop on either side never dies of a signal
// and never waits past its time-out, and a mutex of another name works afterwards. (A process
// that first sets the mutex up while the file is spoiled waits for a sound file within the
// set-up's own bound, as it waits for others setting it up.)
TEST_F(NamedMutexAcrossComponents, WhatAnotherUserDoesToTheLockFileNeverEndsOrHangsATaker) {
    makeTheLockFileAsTheProductDoes();
    ASSERT_EQ(kEngine.tryTake(), "taken"); // the takers inherit the engine's set-up
    kEngine.giveBack();
    const std::string file = platform::namedObjectPath("Global\\" + std::string(kMutexValue));
    constexpr auto kRun = std::chrono::milliseconds(1500);
    constexpr DWORD kTimeoutMs = 20;
    const auto takeInALoop = [&](const Side& side) {
        const pid_t taker = ::fork();
        if (taker != 0)
            return taker;
        const auto end = std::chrono::steady_clock::now() + kRun;
        while (std::chrono::steady_clock::now() < end) {
            const auto before = std::chrono::steady_clock::now();
            if (side.name == kPlatform.name) {
                const DWORD result = WaitForSingleObject(platformHandle(), kTimeoutMs);
                if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED)
                    ReleaseMutex(platformHandle());
            } else {
                try {
                    if (engineMutex.try_lock())
                        engineMutex.unlock();
                } catch (const std::exception&) { // the word was found spoiled
                }
            }
            if (std::chrono::steady_clock::now() - before > std::chrono::milliseconds(500))
                ::_exit(3); // waited far past its time-out
        }
        ::_exit(0);
    };
    const auto spoilInALoop = [&] {
        std::mt19937 random(42);
        const auto end = std::chrono::steady_clock::now() + kRun;
        while (std::chrono::steady_clock::now() < end) {
            const int fd = ::open(file.c_str(), O_RDWR);
            if (fd < 0)
                return std::string("cannot open the lock file: ") + std::strerror(errno);
            std::uint64_t bytes[8];
            for (std::uint64_t& b : bytes)
                b = static_cast<std::uint64_t>(random()) << 32 | random();
            switch (random() % 5) {
            case 0: // garbage
                if (::pwrite(fd, bytes, sizeof bytes, 0) < 0)
                    return std::string("cannot write");
                break;
            case 1: { // a forged owner: a running process, or any id
                const std::uint64_t owner = random() % 2 ? 1 : bytes[0];
                if (::pwrite(fd, &owner, sizeof owner, 8) < 0)
                    return std::string("cannot write");
                break;
            }
            case 2: // cut short
                if (::ftruncate(fd, random() % 64) != 0)
                    return std::string("cannot truncate");
                break;
            case 3: // replaced by a word of the right size
                if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, bytes, sizeof bytes, 0) < 0)
                    return std::string("cannot replace");
                break;
            default:
                ::usleep(1000);
            }
            ::close(fd);
        }
        return std::string("done");
    };
    const pid_t platformTaker = takeInALoop(kPlatform);
    const pid_t engineTaker = takeInALoop(kEngine);
    ASSERT_GT(platformTaker, 0);
    ASSERT_GT(engineTaker, 0);
    const std::string spoiled =
        tovix::test::canActAsOtherUser() ? tovix::test::runAsNobody(spoilInALoop) : spoilInALoop();
    EXPECT_EQ(spoiled, "done");
    for (const auto& [name, taker] :
         {std::pair{"platform", platformTaker}, {"engine", engineTaker}}) {
        SCOPED_TRACE(name);
        int status = 0;
        for (int waited = 0; waited < 5000 && ::waitpid(taker, &status, WNOHANG) == 0; ++waited)
            ::usleep(1000);
        if (::waitpid(taker, &status, WNOHANG) == 0) {
            ::kill(taker, SIGKILL);
            ::waitpid(taker, &status, 0);
            ADD_FAILURE() << "the taker hung";
            continue;
        }
        EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "waited past its time-out";
    }
    const HANDLE fresh = CreateMutexW(nullptr, FALSE, L"Global\\fresh after the spoiling");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(fresh));
    CloseHandle(fresh);
}

} // namespace
