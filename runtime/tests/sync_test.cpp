/*
 * Exercises the emulated Windows synchronisation calls. It covers named and unnamed mutexes across
 * threads and forked processes, abandonment when a holder dies, waits that queued APCs must not
 * lengthen and cancellation that unwinds a waiting thread. Other tests check that process handles
 * are signalled on exit, the results of event waits and bad handles, the error raised when the run
 * folder cannot be made, and refusing a symlink planted under a mutex name. The Sync fixture
 * points TOVIX_RUN_DIR at a fresh temporary folder per test. Tests that fork coordinate with the
 * child through a pipe.
 */
#include "platform/errors.h"
#include "platform/process_object.h"
#include "platform/sync_objects.h"
#include "platform/thread_object.h"
#include "runtime/thread_cancelation.h"
#include "runtime/vexception.h"
#include "runtime/vsync_object.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cxxabi.h>
#include <fstream>
#include <future>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using tovix::test::ScopedEnv;
using tovix::test::ScopedTempDir;

// Named mutexes of each test live in a private run folder.
class Sync : public testing::Test {
protected:
    // Declared before run, which reads dir.path(). Members are destroyed in reverse, so the
    // variable is restored before the folder goes.
    ScopedTempDir dir;
    ScopedEnv run{"TOVIX_RUN_DIR", dir.path()};
};

// Milliseconds, since GetTickCount64 counts milliseconds.
ULONGLONG elapsedSince(ULONGLONG start) {
    return GetTickCount64() - start;
}

// The APC body does nothing; queuing it only interrupts a waiting thread.
void noOperation(ULONG_PTR) {}

// A child process that takes the named mutex and then waits to be killed.
pid_t childHolding(const wchar_t* name) {
    // The parent returns only after the child reports it holds the mutex. Returns -1 if pipe fails
    // or the child could not take it.
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
        const char result = WaitForSingleObject(mutex, INFINITE) == WAIT_OBJECT_0 ? '1' : '0';
        if (::write(ready[1], &result, 1) != 1)
            ::_exit(1);
        // The child never returns into the test body; it stays until killed.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char result = 0;
    // If fork failed, the write end is already closed, read sees end of file, and the result is -1
    // as well.
    const bool taken = ::read(ready[0], &result, 1) == 1 && result == '1';
    ::close(ready[0]);
    return taken ? pid : -1;
}

TEST_F(Sync, MutexHeldByAnotherProcessBlocksUntilItsHolderDies) {
    const wchar_t* name = L"{F485C63C-FF60-4c1a-A4BF-A3958C9F3D32}";
    const pid_t child = childHolding(name);
    ASSERT_GT(child, 0);
    VMutex mutex(FALSE, name);
    // A zero time-out fails at once while the child holds it.
    EXPECT_FALSE(mutex.lock(0));
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(mutex.lock(300));
    const ULONGLONG waited = elapsedSince(start);
    // The 300 ms time-out is honoured from below and has a loose upper bound.
    EXPECT_GE(waited, 300u);
    EXPECT_LT(waited, 5000u);

    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    // The killed holder leaves the mutex abandoned. This wait reports that and gives ownership to
    // this thread, hence the unlock after it.
    EXPECT_EQ(WaitForSingleObject(mutex.handle, INFINITE), WAIT_ABANDONED);
    mutex.unlock();
    // Taking it again and then waiting once more makes it owned twice, hence the two unlocks at
    // the end.
    EXPECT_TRUE(mutex.lock(INFINITE));
    // Abandonment is reported once; later waits by the owner see a plain signal.
    EXPECT_EQ(WaitForSingleObject(mutex.handle, 0), WAIT_OBJECT_0) << "owned twice, not abandoned";
    mutex.unlock();
    mutex.unlock();
}

TEST_F(Sync, MutexIsRecursiveForItsOwnerAndExclusiveForOtherThreads) {
    VMutex first(FALSE, L"Global\\tovix-test");
    VMutex sameName(FALSE, L"tovix-test");
    VMutex unnamed(FALSE, nullptr);
    VMutex otherUnnamed(FALSE, nullptr);
    ASSERT_TRUE(first.lock(0));
    ASSERT_TRUE(first.lock(0));
    ASSERT_TRUE(unnamed.lock(0));
    // Tries the lock on a fresh thread and releases it there, since only the owning thread may
    // release.
    const auto fromAnotherThread = [](VMutex& mutex) {
        return std::async(std::launch::async,
                          [&] {
                              const bool taken = mutex.lock(0);
                              if (taken)
                                  mutex.unlock();
                              return taken;
                          })
            .get();
    };
    EXPECT_FALSE(fromAnotherThread(sameName)) << "one name, one mutex";
    EXPECT_FALSE(fromAnotherThread(unnamed));
    EXPECT_TRUE(fromAnotherThread(otherUnnamed)) << "unnamed mutexes are distinct";
    first.unlock();
    EXPECT_FALSE(fromAnotherThread(sameName)) << "still held once";
    first.unlock();
    EXPECT_TRUE(fromAnotherThread(sameName));
    // first was locked twice and unlocked twice, so a third unlock raises ERROR_NOT_OWNER with a
    // message naming ReleaseMutex.
    try {
        first.unlock();
        ADD_FAILURE() << "releasing a mutex not owned must raise";
    } catch (const vosexception& e) {
        EXPECT_EQ(e.code(), ERROR_NOT_OWNER);
        EXPECT_NE(e.message().find(L"ReleaseMutex"), std::wstring::npos);
    }
    unnamed.unlock();
}

TEST_F(Sync, QueuedCallsDoNotLengthenAWait) {
    VMutex mutex(FALSE, L"held-by-main");
    ASSERT_TRUE(mutex.lock(0));
    std::promise<HANDLE> started;
    auto waiter = std::async(std::launch::async, [&] {
        HANDLE self = nullptr;
        // GetCurrentThread returns a pseudo handle meaning whoever calls with it, so a real handle
        // is made for the main thread to target.
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0,
                        FALSE, DUPLICATE_SAME_ACCESS);
        started.set_value(self);
        const ULONGLONG start = GetTickCount64();
        const bool taken = mutex.lock(2000);
        return std::make_pair(taken, elapsedSince(start));
    });
    HANDLE thread = started.get_future().get();
    // The APC lands about 1000 ms into the 2000 ms wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_NE(QueueUserAPC(noOperation, thread, 0), 0u);
    const auto [taken, waited] = waiter.get();
    CloseHandle(thread);
    EXPECT_FALSE(taken);
    EXPECT_GE(waited, 2000u);
    // If the wait restarted its time-out after the APC it would last about 3000 ms; resuming with
    // the time left keeps it near 2000.
    EXPECT_LT(waited, 2800u) << "the wait went on with the time left, not a new time-out";
    mutex.unlock();

    const ULONGLONG start = GetTickCount64();
    auto sleeper = std::async(std::launch::async, [] {
        HANDLE self = nullptr;
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0,
                        FALSE, DUPLICATE_SAME_ACCESS);
        // The APC is already queued when the sleep begins, yet the sleep still lasts its full
        // second.
        QueueUserAPC(noOperation, self, 0);
        CloseHandle(self);
        cancelableSleep(1000);
    });
    sleeper.get();
    const ULONGLONG slept = elapsedSince(start);
    EXPECT_GE(slept, 1000u);
    EXPECT_LT(slept, 1900u);
}

TEST_F(Sync, CancellationEndsAThreadWaitingForAMutex) {
    VMutex mutex(FALSE, L"never-released");
    ASSERT_TRUE(mutex.lock(0));
    std::promise<ThreadCancelation::CancelationPoint*> opened;
    std::atomic<bool> lockReturned{false};
    std::atomic<bool> unwound{false};
    std::thread worker([&] {
        struct Unwound {
            std::atomic<bool>& flag;
            ~Unwound() { flag = true; }
        } guard{unwound};
        // Opened on the worker so cancel reaches the wait below; the pointer is handed out through
        // the promise.
        ThreadCancelation::CancelationPoint point(0);
        opened.set_value(&point);
        mutex.lock(INFINITE);
        lockReturned = true;
    });
    ThreadCancelation::CancelationPoint* point = opened.get_future().get();
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let it enter the wait
    point->cancel();
    worker.join();
    // The flag, set during unwinding, proves the wait ended by stack unwinding and not by a return
    // from lock.
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(lockReturned);
    // The main thread still owns the mutex it took at the start.
    mutex.unlock();

    // A sleep of a minute ends at once when the thread is cancelled.
    std::atomic<bool> sleepReturned{false};
    const ULONGLONG start = GetTickCount64();
    std::thread sleeper([&] {
        ThreadCancelation::CancelationPoint point(0);
        // Cancelled before the sleep starts, so the sleep should end at once; 30 s is a loose
        // bound against the 60 s sleep.
        point.cancel();
        cancelableSleep(60'000);
        sleepReturned = true;
    });
    sleeper.join();
    EXPECT_FALSE(sleepReturned);
    EXPECT_LT(elapsedSince(start), 30'000u);
}

// A fork while another thread works on a mutex: the child finds the mutex usable through the
// handle it inherited, never a lock left taken by a thread it does not have.
TEST_F(Sync, AChildForkedWhileAThreadUsesAMutexCanUseItToo) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"ForkedWhileBusy");
    ASSERT_NE(mutex, nullptr);
    std::atomic<bool> done{false};
    // Keeps taking and releasing the mutex so forks often happen mid-operation.
    std::thread busy([&] {
        while (!done)
            if (WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0)
                ReleaseMutex(mutex);
    });
    int hung = 0;
    int failed = 0;
    // Up to 50 forks; the loop stops at the first child that hangs.
    for (int i = 0; i < 50 && hung == 0; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Abandoned counts as taken: an earlier child may have ended holding it.
            const DWORD result = WaitForSingleObject(mutex, 0);
            const bool taken = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
            if (taken)
                ReleaseMutex(mutex);
            ::_exit(taken || result == WAIT_TIMEOUT ? 0 : 1);
        }
        // A pidfd becomes readable when the child ends, which lets poll give up after 10 s instead
        // of blocking in waitpid.
        const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
        pollfd wait{ended, POLLIN, 0};
        if (ended < 0 || ::poll(&wait, 1, 10'000) != 1) {
            ++hung; // stuck on a lock
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A killed or failing child counts here, so a hung child counts both as hung and as
        // failed.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failed;
        if (ended >= 0)
            ::close(ended);
    }
    done = true;
    busy.join();
    CloseHandle(mutex);
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(failed, 0);
}

TEST_F(Sync, AProcessIsSignalledWhenItEnds) {
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child exits with 7 once a byte arrives, so its exit is under the parent's control.
    if (child == 0) {
        char c;
        ::close(go[1]);
        ::_exit(::read(go[0], &c, 1) == 1 ? 7 : 1);
    }
    ::close(go[0]);
    HANDLE process = platform::processHandle(child);
    ASSERT_NE(process, nullptr);
    // An event never set, so in the multi-wait only index 1, the process, can signal.
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE both[] = {never, process};
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // Before the byte is written the child is still running, so even an any-wait times out.
    EXPECT_EQ(VSyncObject::waitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    EXPECT_EQ(VSyncObject::waitForMultipleObjects(2, both, FALSE, 30'000), WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(GetProcessId(process), static_cast<DWORD>(child));
    ::close(go[1]);
    CloseHandle(process);

    const pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        for (;;)
            ::pause();
    }
    process = platform::processHandle(killed);
    ::kill(killed, SIGKILL);
    EXPECT_EQ(VSyncObject::waitForSingleObject(process, 30'000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    // A process killed by a signal reports 128 plus the signal number, so SIGKILL gives 137.
    EXPECT_EQ(code, 128u + SIGKILL);
    CloseHandle(process);
    CloseHandle(never);
}

TEST_F(Sync, WaitResultsForEventsAndBadHandles) {
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    const HANDLE both[] = {manual, automatic};
    // The manual event starts unset and the automatic one set, so an any-wait returns index 1 and
    // resets the automatic one.
    EXPECT_EQ(VSyncObject::waitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(VSyncObject::waitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT)
        << "an auto-reset event is taken by one wait";
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(manual);
    });
    EXPECT_EQ(VSyncObject::waitForSingleObject(manual, INFINITE), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(VSyncObject::waitForSingleObject(manual, 0), WAIT_OBJECT_0) << "stays signalled";
    // A wait-all needs both, and the automatic one was consumed above.
    EXPECT_EQ(VSyncObject::waitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    SetEvent(automatic);
    // After SetEvent both are signalled, so the wait-all takes them and returns WAIT_OBJECT_0.
    EXPECT_EQ(VSyncObject::waitForMultipleObjects(2, both, TRUE, 1000), WAIT_OBJECT_0);
    ResetEvent(manual);
    EXPECT_EQ(VSyncObject::waitForSingleObject(manual, 0), WAIT_TIMEOUT);

    // A value not obtained from any create call.
    HANDLE bad = reinterpret_cast<HANDLE>(0x7777);
    // The multi-wait reports a bad handle as WAIT_FAILED, while the single wait below raises
    // vosexception.
    EXPECT_EQ(VSyncObject::waitForMultipleObjects(1, &bad, FALSE, 0), WAIT_FAILED);
    try {
        VSyncObject::waitForSingleObject(bad, 0);
        ADD_FAILURE() << "a bad handle must raise";
    } catch (const vosexception& e) {
        EXPECT_EQ(e.code(), ERROR_INVALID_HANDLE);
        EXPECT_NE(e.message().find(L"Wait for single object"), std::wstring::npos);
    }
    CloseHandle(manual);
    CloseHandle(automatic);
}

// A named mutex needs the run folder; an unnamed one does not.
TEST_F(Sync, AMutexWhoseFolderCannotBeMadeRaisesWithItsName) {
    // A plain file where the run folder should be, so making the folder fails.
    std::ofstream(dir.file("not-a-folder")) << "x";
    ScopedEnv blocked("TOVIX_RUN_DIR", dir.file("not-a-folder"));
    VMutex unnamed(FALSE, nullptr);
    EXPECT_TRUE(unnamed.lock(0));
    unnamed.unlock();
    try {
        VMutex named(FALSE, L"Global\\tovix-blocked");
        ADD_FAILURE() << "a mutex without its folder must raise";
    } catch (const vosexception& e) {
        EXPECT_NE(e.message().find(L" at Create mutex with name 'Global\\tovix-blocked'"),
                  std::wstring::npos)
            << e.message();
        // The exception records one place, the VMutex constructor that failed.
        ASSERT_EQ(e.places().size(), 1u);
        EXPECT_EQ(e.places()[0].function, "VMutex::VMutex");
    }
}

} // namespace

namespace {

// The mutex folder is shared by every user of the machine: a link planted there under a
// mutex's name must not make the owner open (and open up) the file it points to.
TEST_F(Sync, AMutexNeverFollowsALinkPlantedUnderItsName) {
    const std::string target = dir.path() + "/victim";
    { std::ofstream(target) << "keep"; }
    ::chmod(target.c_str(), 0600);

    // Creating and closing a mutex first makes sure the shared folder exists before the link is
    // planted in it.
    HANDLE probe = CreateMutexW(nullptr, FALSE, L"Global\\planted");
    ASSERT_NE(probe, nullptr);
    CloseHandle(probe);
    const std::string link = platform::namedObjectDirectory() + "/planted";
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

    // Root moves the link aside and makes its own file; any other user is refused.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Global\\planted");
    ASSERT_NE(mutex, nullptr);
    const bool root = ::geteuid() == 0;
    // Root gets a working mutex; any other user gets a handle whose wait fails.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), root ? WAIT_OBJECT_0 : WAIT_FAILED);
    if (root)
        ReleaseMutex(mutex);
    CloseHandle(mutex);

    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The target keeps its 0600 mode and its four bytes, so the mutex neither opened it up nor
    // wrote to it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 4);
}

} // namespace
