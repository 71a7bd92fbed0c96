/*
 * Tests the shared segment across processes by starting helper processes with a command and
 * reading the lines they print. The helpers count in it, churn its heap, or hold it and die. The
 * tests check that every process gets the first size, that the heap and used bytes stay whole,
 * that the file is removed only once no live process maps it, that a dead holder's mutexes are
 * taken over, and that a missing named mutex or a foreign layout is refused.
 */
#include "segment_fixture.h"

#include "lm_lib/config_store.h"
#include "lm_lib/interfaces.h"
#include "lm_lib/robust_mutex.h"
#include "lm_lib/shared_segment.h"
#include "lm_lib/shm_define.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace fs = boost::filesystem;

namespace {

using SharedSegmentTest = SegmentTest;

TEST_F(SharedSegmentTest, ProcessesFindAndCreateObjectsInOneSegmentOfTheFirstSize) {
    for (int i = 0; i < 3; ++i) {
        HelperProcess helper({"count", std::to_string(4 << 20)}); // asks for another size
        // Each of the three helpers reports size=1048576, the fixture's size, and count i + 1, so
        // all of them found and incremented the same Counter.
        EXPECT_EQ("size=1048576 count=" + std::to_string(i + 1), helper.readLine());
        EXPECT_EQ(0, helper.wait());
    }
    auto found = segment().find<std::atomic<long>>("Counter");
    ASSERT_NE(nullptr, found.first);
    EXPECT_EQ(3, found.first->load());
}

// Allocations and named objects of several processes at once: the allocation and
// named-object locks keep the segment's heap and index whole.
TEST_F(SharedSegmentTest, ConcurrentAllocationsOfSeveralProcessesKeepTheHeapWhole) {
    // Taken before the helpers start, so the final comparison shows that every churn allocation
    // was returned once the named objects are destroyed.
    const auto before = shared->usedBytes();
    std::vector<std::unique_ptr<HelperProcess>> helpers;
    for (int i = 0; i < 4; ++i)
        helpers.push_back(
            std::make_unique<HelperProcess>(std::vector<std::string>{"churn", "3000"}));
    for (auto& helper : helpers) {
        EXPECT_EQ("done", helper->readLine(std::chrono::seconds(120)));
        EXPECT_EQ(0, helper->wait());
    }
    EXPECT_TRUE(segment().check_sanity());
    // Destroys churn-0 through churn-7, the named objects the four helpers leave behind; only then
    // can usedBytes equal before again.
    for (int i = 0; i < 8; ++i)
        segment().destroy<char>(("churn-" + std::to_string(i)).c_str());
    EXPECT_EQ(before, shared->usedBytes());
}

TEST_F(SharedSegmentTest, UsedBytesFollowAllocations) {
    const auto before = shared->usedBytes();
    void* block = segment().allocate(10000);
    // GE rather than EQ, because bookkeeping bytes may count on top of the 10000 asked for.
    EXPECT_GE(shared->usedBytes(), before + 10000);
    segment().deallocate(block);
    EXPECT_EQ(before, shared->usedBytes());
}

// A live segment is never removed: new clients must find the one lock table the others use.
TEST_F(SharedSegmentTest, ClearRemovesTheSegmentOnlyWhenNoProcessMapsIt) {
    clearSharedMemory();
    // The fixture's own mapping still keeps the file.
    EXPECT_TRUE(fs::exists(segmentFile(name))); // this process maps it
    shared.reset();
    EXPECT_FALSE(fs::exists(segmentFile(name))); // the last mapping removed it

    // The helper maps the segment, prints ready, and keeps it until its input is closed.
    HelperProcess holder({"hold", "1048576"});
    ASSERT_EQ("ready", holder.readLine());
    clearSharedMemory();
    EXPECT_TRUE(fs::exists(segmentFile(name)));
    holder.closeInput();
    EXPECT_EQ(0, holder.wait());
    EXPECT_FALSE(fs::exists(segmentFile(name)));

    HelperProcess killed({"hold", "1048576"});
    ASSERT_EQ("ready", killed.readLine());
    killed.kill(SIGKILL);
    killed.wait();
    // A killed holder leaves the file, and only clearSharedMemory removes it once no live process
    // maps it.
    EXPECT_TRUE(fs::exists(segmentFile(name))); // a killed process cleans nothing up
    clearSharedMemory();
    EXPECT_FALSE(fs::exists(segmentFile(name)));
}

TEST_F(SharedSegmentTest, NamedMutexLeftByADeadHolderCountsAsAcquired) {
    HelperProcess holder({"hold-named-mutex"});
    ASSERT_EQ("locked", holder.readLine());
    ShmDefine::NamedObjectMutex mutex;
    // Fails while the helper holds the mutex; after SIGKILL, find_or_construct must still get the
    // mutex and succeed.
    EXPECT_FALSE(mutex.try_lock());
    holder.kill(SIGKILL);
    holder.wait();
    EXPECT_NE(nullptr, segment().find_or_construct<int>("AfterDeath")(7));
}

// The container, detector and allocation mutexes are robust mutexes in the segment: a
// holder killed while it holds one leaves it to the next locker.
TEST_F(SharedSegmentTest, RobustMutexOfAKilledHolderIsTakenOver) {
    HelperProcess holder({"hold-robust-mutex"});
    ASSERT_EQ("locked", holder.readLine());
    RobustMutex* mutex = segment().find_or_construct<RobustMutex>("HeldMutex")();
    EXPECT_FALSE(mutex->try_lock());
    holder.kill(SIGKILL);
    holder.wait();
    // Does not block after the holder's death.
    mutex->lock();
    mutex->unlock();
    EXPECT_TRUE(mutex->try_lock()); // consistent again, not only taken over once
    mutex->unlock();
    segment().destroy<RobustMutex>("HeldMutex");
}

TEST_F(SharedSegmentTest, MissingNamedMutexStopsTheFirstSegmentUse) {
    const std::string root = EngineEnvironment::instance().root();
    {
        const std::string registry = root + "/no-mutex.reg";
        // A registry holding only its header, so there is no mutex name to read.
        std::ofstream(registry) << "REGEDIT4\n";
        HelperProcess helper(
            {"open"}, {"TOVIX_REGISTRY=" + registry, "LATCHKEEP_TEST_SEGMENT=Global\\NoMutex"});
        EXPECT_EQ("error: Unable to find LatchKeep mutex name", helper.readLine());
        EXPECT_EQ(1, helper.wait());
    }
    // An empty run folder, so the named mutex object cannot be opened; as with the registry, the
    // helper exits 1 and no segment file is made.
    HelperProcess helper({"open"}, {"TOVIX_RUN_DIR=" + root + "/empty-run",
                                    "LATCHKEEP_TEST_SEGMENT=Global\\NoMutex"});
    EXPECT_EQ(0u, helper.readLine().find("error: Unable to open LatchKeep mutex object"));
    EXPECT_EQ(1, helper.wait());
    EXPECT_FALSE(fs::exists(segmentFile("Global\\NoMutex")));
}

TEST_F(SharedSegmentTest, SegmentOfAnotherLayoutIsRefused) {
    auto layout = segment().find<std::uint32_t>("LatchKeepLayout");
    ASSERT_NE(nullptr, layout.first);
    *layout.first = 99;
    try {
        SharedSegment second(name, 1 << 20);
        FAIL() << "a segment of another layout must be refused";
    } catch (const boost::interprocess::interprocess_exception& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("layout version 99"));
    }
}

} // namespace
