#include "platform/errors.h"
#include "platform/fault_signals.h"
#include "platform/local_memory.h"
#include "platform/named_object_path.h"
#include "platform/security.h"
#include "platform/sync_objects.h"
#include "platform/text.h"
#include "tests/support/other_user.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// A thread that ends holding a named mutex leaves it abandoned to the other threads of its
// process that hold a handle to it, as to other processes.
TEST_F(NamedMutex, AThreadThatEndsHoldingAMutexLeavesItAbandoned) {
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Global\\held-by-an-ended-thread");
    ASSERT_NE(mutex, nullptr);
    DWORD taken = WAIT_FAILED;
    std::thread([&] { taken = WaitForSingleObject(mutex, 0); }).join();
    ASSERT_EQ(taken, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
    ASSERT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "abandoned once, not twice";
    ASSERT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

// A wait for a mutex another process holds sleeps until the holder gives it back and then
// takes it.
TEST_F(NamedMutex, AWaitEndsWhenAnotherProcessGivesTheMutexBack) {
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Global\\given-back");
    ASSERT_NE(mutex, nullptr);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const bool taken = WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0;
        if (::write(ready[1], taken ? "1" : "0", 1) != 1)
            ::_exit(1);
        ::usleep(200000);
        ReleaseMutex(mutex);
        ::pause();
    }
    char taken = 0;
    ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    ASSERT_EQ(taken, '1');
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "given back, not abandoned";
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    ::close(ready[0]);
    ::close(ready[1]);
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

// A fault signal sent to a program that holds a named mutex (by kill, sigqueue or tgkill) ends
// it at the first signal, as it would a program without fault handlers: the lock files' guard
// and the platform's fault handlers pass it on and a thread's translator never makes it an
// exception.
TEST_F(NamedMutex, AFaultSignalSentToAMutexHolderEndsItAtOnce) {
    using Send = int (*)(pid_t, int);
    const Send byKill = [](pid_t pid, int signal) { return ::kill(pid, signal); };
    const Send bySigqueue = [](pid_t pid, int signal) { return ::sigqueue(pid, signal, {}); };
    const Send byTgkill = [](pid_t pid, int signal) {
        return static_cast<int>(::syscall(SYS_tgkill, pid, pid, signal));
    };
    const struct {
        const char* name;
        int signal;
        Send send;
        bool translator; // the holding thread turns faults into exceptions
    } cases[] = {
        {"kill -SEGV", SIGSEGV, byKill, false},
        {"kill -SEGV, translator", SIGSEGV, byKill, true},
        {"kill -BUS, translator", SIGBUS, byKill, true},
        {"kill -BUS", SIGBUS, byKill, false},
        {"sigqueue SIGFPE, translator", SIGFPE, bySigqueue, true},
        {"tgkill SIGILL", SIGILL, byTgkill, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            if (c.translator)
                _set_se_translator([](unsigned int code, EXCEPTION_POINTERS*) { throw code; });
            const HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Global\\held-when-sent");
            const DWORD took = WaitForSingleObject(mutex, 5000); // the last one's is abandoned
            const bool taken = took == WAIT_OBJECT_0 || took == WAIT_ABANDONED;
            try {
                if (::write(ready[1], taken ? "1" : "0", 1) != 1 || !taken)
                    ::_exit(1);
                for (;;)
                    ::pause(); // a signal that was handled and lost ends the pause, not this
            } catch (unsigned int) {
                ::_exit(2);
            }
        }
        ::close(ready[1]);
        char taken = 0;
        ASSERT_EQ(::read(ready[0], &taken, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(taken, '1');
        ASSERT_EQ(c.send(holder, c.signal), 0);
        int status = 0;
        pid_t ended = 0;
        for (int waited = 0; ended == 0 && waited < 500; ++waited) {
            ended = ::waitpid(holder, &status, WNOHANG);
            if (ended == 0)
                ::usleep(10000);
        }
        if (ended == 0) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
            ADD_FAILURE() << "still running 5 s after the signal";
            continue;
        }
#ifdef __SANITIZE_ADDRESS__
        // The sanitizer's own fault handler came first: the signal is passed on to it, and it
        // reports and exits.
        if (WIFEXITED(status))
            continue;
#endif
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
    }
}

// A descriptor whose DACL allows `trustee` (a well-known group) the access.
struct Descriptor {
    Descriptor(const SID_IDENTIFIER_AUTHORITY& authority, DWORD rid, DWORD access) {
        AllocateAndInitializeSid(&authority, 1, rid, 0, 0, 0, 0, 0, 0, 0, &sid);
        EXPLICIT_ACCESS_W entry{};
        entry.grfAccessPermissions = access;
        entry.grfAccessMode = GRANT_ACCESS;
        entry.grfInheritance = NO_INHERITANCE;
        entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entry.Trustee.ptstrName = static_cast<wchar_t*>(sid);
        SetEntriesInAclW(1, &entry, nullptr, &dacl);
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE);
    }
    ~Descriptor() {
        LocalFree(dacl);
        FreeSid(sid);
    }
    PSID sid = nullptr;
    PACL dacl = nullptr;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
};

// The security a mutex is made with decides who may open it: the creator's user alone by
// default, every user when the descriptor lets every user wait on it.
TEST_F(NamedMutex, TheSecurityAMutexIsMadeWithDecidesWhoMayOpenIt) {
    SECURITY_DESCRIPTOR withoutDacl{};
    InitializeSecurityDescriptor(&withoutDacl, SECURITY_DESCRIPTOR_REVISION);
    SECURITY_ATTRIBUTES defaultSecurity{sizeof defaultSecurity, &withoutDacl, FALSE};
    SECURITY_DESCRIPTOR nullDacl{};
    InitializeSecurityDescriptor(&nullDacl, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&nullDacl, TRUE, nullptr, FALSE);
    SECURITY_ATTRIBUTES everyone{sizeof everyone, &nullDacl, FALSE};
    Descriptor world(SECURITY_WORLD_SID_AUTHORITY, SECURITY_WORLD_RID, GENERIC_ALL);
    Descriptor worldReadsOnly(SECURITY_WORLD_SID_AUTHORITY, SECURITY_WORLD_RID, GENERIC_READ);
    const struct {
        const wchar_t* name;
        SECURITY_ATTRIBUTES* security;
        mode_t mode;
    } cases[] = {
        {L"none", nullptr, 0600},
        {L"descriptor without a DACL", &defaultSecurity, 0600},
        {L"null DACL", &everyone, 0666},
        {L"Everyone may do all", &world.attributes, 0666},
        {L"Everyone may only read", &worldReadsOnly.attributes, 0600},
    };
    ::chmod(dir.path().c_str(), 0755);
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::wideToUtf8(c.name));
        // Made and opened in processes of their own: a process sets a lock file up once.
        const std::string made = tovix::test::runInChild(
            [&] {
                const HANDLE mutex = CreateMutexW(c.security, TRUE, c.name);
                return mutex != nullptr && ReleaseMutex(mutex) ? "made" : "failed";
            },
            false);
        ASSERT_EQ(made, "made");
        const std::string file = platform::namedObjectPath(platform::wideToUtf8(c.name));
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        if (!tovix::test::canActAsOtherUser())
            continue;
        const std::string other = tovix::test::runAsNobody([&] {
            const HANDLE opened = CreateMutexW(nullptr, FALSE, c.name);
            const DWORD result = WaitForSingleObject(opened, 0);
            return result == WAIT_FAILED ? "error " + std::to_string(GetLastError())
                                         : std::string("taken");
        });
        EXPECT_EQ(other, c.mode == 0666 ? "taken" : "error 5");
    }
}

} // namespace
