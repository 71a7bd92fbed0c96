/*
 * Tests that ExclusiveTask lets only one holder of a mutex name run at a time, that it names the
 * mutex when creating it fails, and that RunTime::AutoHandle opens, replaces and reports files.
 * The fixture points both the run folder and drive C: at one temporary folder, so each test's
 * mutexes and files stay inside it. The first test orders its threads by hand: the holder takes
 * the mutex, a zero time-out task probes it while it is held, and the waiter must see the flag
 * that is set just before the holder is released.
 */
#include "platform/files.h"
#include "platform/sync_objects.h"
#include "runtime/auto_handle.h"
#include "runtime/exclusive_task.h"
#include "runtime/run_time_errors.h"
#include "runtime/vexception.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

namespace {

using tovix::test::ScopedEnv;
using tovix::test::ScopedTempDir;

// Named mutexes live in a private run folder; drive C: is a private folder too.
class OwnedResources : public testing::Test {
protected:
    // Declared before the two ScopedEnv members, so the folder exists when they are built from its
    // path and is removed only after they restore the environment.
    ScopedTempDir dir;
    ScopedEnv run{"TOVIX_RUN_DIR", dir.path()};
    ScopedEnv drive{"TOVIX_DRIVE_C", dir.path()};
};

TEST_F(OwnedResources, OneTaskOfANameRunsAtATimeAndATimeOutRunsWithoutTheMutex) {
    // Every task in this test uses this one name, so they all contend for the same mutex.
    const std::wstring name = L"{2E0C8C8E-7C37-4B52-9B8F-5D7A1E0A6C11}";
    std::atomic<bool> firstDone{false};
    auto holder = std::make_unique<ExclusiveTask>();
    // The holder takes the mutex before either other thread starts.
    holder->Initialize(name, INFINITE);

    // Another thread waiting without limit gets the mutex only after the holder is gone.
    auto waiter = std::async(std::launch::async, [&] {
        ExclusiveTask task;
        task.Initialize(name, INFINITE);
        // This reads true only if Initialize returned after the holder was released, because
        // firstDone is set just before holder.reset().
        return firstDone.load();
    });
    // A zero time-out returns normally although the mutex is held elsewhere.
    std::async(std::launch::async, [&] {
        ExclusiveTask task;
        task.Initialize(name, 0);
        // CreateMutexW with an existing name opens that mutex. Mutexes are recursive per thread,
        // so the zero wait would succeed if this thread's task owned it; WAIT_TIMEOUT shows that
        // it does not.
        HANDLE probe = CreateMutexW(nullptr, FALSE, name.c_str());
        EXPECT_EQ(WaitForSingleObject(probe, 0), static_cast<DWORD>(WAIT_TIMEOUT))
            << "the timed-out task does not hold the mutex";
        CloseHandle(probe);
    }).get();
    // This gives the waiter time to block in Initialize; without the pause it could start after
    // the release and pass without ever waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    firstDone = true;
    // Destroying the holder releases the mutex, and only then may the waiter's Initialize return.
    holder.reset();
    EXPECT_TRUE(waiter.get()) << "the waiter ran before the holder released the mutex";
}

TEST_F(OwnedResources, AMutexThatCannotBeCreatedNamesItInTheError) {
    // A plain file sits where the run folder should be, so no mutex can be made under it.
    std::ofstream(dir.file("not-a-folder")) << "x";
    // This overrides the fixture's run folder for this test only.
    ScopedEnv blocked{"TOVIX_RUN_DIR", dir.file("not-a-folder")};
    ExclusiveTask task;
    try {
        task.Initialize(L"tovix-exclusive", INFINITE);
        ADD_FAILURE() << "a mutex without a folder for it must raise";
    } catch (const vosexception& e) {
        EXPECT_NE(e.message().find(L" at create mutex tovix-exclusive"), std::wstring::npos)
            << std::string(e.message().begin(), e.message().end());
        ASSERT_EQ(e.places().size(), 1u);
        EXPECT_EQ(e.places()[0].function, "ExclusiveTask::Initialize");
    }
}

TEST_F(OwnedResources, AutoHandleWritesAFileReadsItBackAndNamesAMissingOne) {
    RunTime::AutoHandle file;
    // The ".." is resolved before opening, so the missing folder "sub" does not matter, and the
    // file is read back below as C:\data.txt.
    file.createForWrite(L"C:\\sub\\..\\data.txt");
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(file.get(), "abc", 3, &done, nullptr));
    file.openForRead(L"C:\\data.txt"); // replaces (and closes) the written one
    char buffer[8] = {};
    // The buffer is larger than the data, so done ends at 3, the number of bytes actually read.
    ASSERT_TRUE(ReadFile(file.get(), buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "abc");

    try {
        file.openForRead(L"C:\\missing.txt");
        ADD_FAILURE() << "opening a missing file must raise";
    } catch (const RunTime::PathNotFoundException& e) {
        // Only the start of the message is fixed; the system text after the code in parentheses is
        // not checked.
        EXPECT_EQ(std::string(e.what()).rfind("Unable to create file 'C:\\missing.txt': (2) ", 0),
                  0u)
            << e.what();
    }
    // The failed open leaves the AutoHandle empty; it does not keep the earlier read handle.
    EXPECT_FALSE(file.valid());
}

} // namespace
