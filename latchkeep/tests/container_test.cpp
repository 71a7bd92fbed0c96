// The resource table: records come and go with their use, releases wake the waiters, a
// token's locks go all at once, and the detector keeps no edge of a refused try or of a
// token whose locks were all released. A refused name or a failed call leaves nothing
// behind.

#include "segment_fixture.h"

#include "lm_lib/config_store.h"
#include "lm_lib/exceptions.h"
#include "lm_lib/lock_files.h"
#include "lm_lib/non_blocking_lock/shared/shared_multilock_container.h"
#include "lm_lib/segment_heap.h"
#include "lm_lib/segment_journal.h"

#include <gtest/gtest.h>

namespace {

class ContainerTest : public SegmentTest {
protected:
    void SetUp() override {
        SegmentTest::SetUp();
        initLogging("");                                   // no configuration: a silent root logger
        ConfigStore::set("deadlock.check_period", "1000"); // the detector records, rarely searches
        container = segment().construct<SharedMultiLockContainer>("Container")(allocator());
        ConfigStore::set("deadlock.check_period", "0");
    }
    void TearDown() override {
        segment().destroy<SharedMultiLockContainer>("Container");
        SegmentTest::TearDown();
    }
    SharedMultiLockContainer* container = nullptr;
    const ClientInfo first{"1_a", "token-1", 0};
    const ClientInfo second{"2_b", "token-2", 0};
    const ClientInfo third{"3_c", "token-3", 0};
    SharedMultiLockContainer::WakeList woken;
};

// Every byte a change of the table writes is saved first: with the journal's checks on, writing
// back the records of each transaction gives the segment as the transaction found it. A kill
// test sees only the places a victim is ended at; this sees every change. The acts are the ones
// lock calls make: records made and erased, holders that join a record and leave it, a waiter
// and its wake-up, a refused try, the release of a token's many locks, the detector's edges.
TEST_F(ContainerTest, EveryChangeIsSavedBeforeItIsMade) {
    setJournalChecks(&SegmentHeap::unreadRanges);
    EXPECT_EQ(LOCKED, container->lock("site/a", first, CONCURRENT_READ, false));
    EXPECT_EQ(LOCKED, container->lock("site/a", first, CONCURRENT_READ, false));
    EXPECT_EQ(LOCKED, container->lock("site/a", second, CONCURRENT_READ, false));
    EXPECT_EQ(CANNOT_LOCK, container->lock("site/a", third, EXCLUSIVE, false));
    EXPECT_EQ(CANNOT_LOCK, container->lock("site/a", second, EXCLUSIVE, true));
    EXPECT_EQ(UNLOCKED, container->unlockByType("site/a", first, CONCURRENT_READ, woken));
    EXPECT_EQ(UNLOCKED, container->unlock("site/a", first, woken));
    EXPECT_EQ(UNLOCKED, container->unlock("site/a", second, woken));
    EXPECT_EQ(std::vector<std::string>{"3_c"}, woken);
    EXPECT_EQ(LOCKED, container->lock("site/a", third, EXCLUSIVE, false));
    for (int i = 0; i < 300; ++i) {
        const std::string name = "many/" + std::to_string(i);
        EXPECT_EQ(LOCKED, container->lock(name.c_str(), i % 2 == 0 ? first : second, PROTECTED_READ,
                                          false));
        EXPECT_EQ(LOCKED, container->lock(name.c_str(), first, PROTECTED_READ, false));
    }
    container->unlockAllByToken(first, woken);
    container->unlockAllByToken(second, woken);
    container->unlockAllByToken(third, woken);
    EXPECT_EQ(0u, container->resourceCount());
    std::string fault;
    EXPECT_EQ(0u, journalCheckFaults(fault)) << fault;
    setJournalChecks(nullptr);
}

TEST_F(ContainerTest, RecordsLiveWhileTheResourceIsUsed) {
    EXPECT_EQ(LOCKED, container->lock("site/a", first, EXCLUSIVE, false));
    EXPECT_EQ(LOCKED, container->lock("site/a", first, EXCLUSIVE, false));
    EXPECT_EQ(1u, container->resourceCount());

    EXPECT_EQ(UNLOCKED, container->unlockByType("site/a", first, EXCLUSIVE, woken));
    EXPECT_EQ(1u, container->resourceCount()); // one grant left
    EXPECT_EQ(UNLOCKED, container->unlockByType("site/a", first, EXCLUSIVE, woken));
    EXPECT_EQ(0u, container->resourceCount());

    EXPECT_EQ(NOT_LOCKED, container->unlockByType("never", first, EXCLUSIVE, woken));
    EXPECT_TRUE(woken.empty());
    EXPECT_EQ(0u, container->resourceCount());
}

TEST_F(ContainerTest, ReleasesWakeTheRefusedClients) {
    EXPECT_EQ(LOCKED, container->lock("r", first, PROTECTED_READ, false));
    EXPECT_EQ(CANNOT_LOCK, container->lock("r", second, EXCLUSIVE, false));
    EXPECT_EQ(CANNOT_LOCK,
              container->lock("r", second, CONCURRENT_WRITE, true)); // a try does not wait
    EXPECT_EQ((std::vector<std::string>{"2_b"}), container->dump(true)["r"].awaiting);

    std::vector<std::string> holders;
    container->getHolders("r", holders, EXCLUSIVE);
    EXPECT_EQ((std::vector<std::string>{"token-1"}), holders);

    EXPECT_EQ(UNLOCKED, container->unlockByType("r", first, PROTECTED_READ, woken));
    EXPECT_EQ((SharedMultiLockContainer::WakeList{"2_b"}), woken);
    EXPECT_EQ(0u, container->resourceCount());
}

TEST_F(ContainerTest, UnlockAllByTokenReleasesEveryGrantOnEveryResource) {
    for (const char* name : {"a", "b", "b"})
        EXPECT_EQ(LOCKED, container->lock(name, first, EXCLUSIVE, false));
    EXPECT_EQ(LOCKED, container->lock("c", second, CONCURRENT_READ, false));
    EXPECT_EQ(CANNOT_LOCK, container->lock("b", second, EXCLUSIVE, false));

    container->unlockAllByToken(first, woken);
    EXPECT_EQ((SharedMultiLockContainer::WakeList{"2_b"}), woken);
    const LocksDump dump = container->dump(false);
    ASSERT_EQ(1u, dump.size()); // only c, held by the other token
    EXPECT_EQ(1, dump.at("c").owners.at("token-2").at("CR"));
    for (const auto& edge : container->detector().edges()) {
        EXPECT_TRUE(edge.from != "token-1" && edge.to != "token-1")
            << edge.from << " -> " << edge.to;
    }
    container->unlockAllByToken(second, woken);
    EXPECT_TRUE(container->dump(true).empty());
}

// A refused try waits for nothing: it must leave no request edge that could later make
// the detector report a deadlock that does not exist.
TEST_F(ContainerTest, ARefusedTryLeavesNoRequestInTheDetector) {
    EXPECT_EQ(LOCKED, container->lock("r", first, EXCLUSIVE, false));
    EXPECT_EQ(CANNOT_LOCK, container->lock("r", second, EXCLUSIVE, true));
    const auto edges = container->detector().edges();
    ASSERT_EQ(1u, edges.size());
    EXPECT_EQ("token-1", edges[0].from); // the held edge only
    container->unlockAllByToken(first, woken);
    EXPECT_TRUE(container->detector().edges().empty());
}

TEST_F(ContainerTest, StateOfOneResourceAndItsWholeRelease) {
    EXPECT_EQ(LOCKED, container->lock("r", first, PROTECTED_READ, false));
    EXPECT_EQ(LOCKED_ON_READ, container->getState("r", first));
    EXPECT_EQ(NOT_LOCKED, container->getState("r", second));
    EXPECT_EQ(UNLOCKED, container->unlock("r", first, woken));
    EXPECT_EQ(NOT_LOCKED, container->unlock("r", first, woken));
    EXPECT_EQ(0u, container->resourceCount());
}

TEST_F(ContainerTest, EveryNameTheExpansionsMakeCanBeLocked) {
    for (const char* name : {"", "a/", "a//b", "a", "a/b", "x.*/y"}) {
        EXPECT_EQ(LOCKED, container->lock(name, first, EXCLUSIVE, false)) << '"' << name << '"';
    }
    EXPECT_EQ(6u, container->dump(false).size()); // distinct resources, though some share a file
    for (const char* name : {"", "a/", "a//b", "a", "a/b", "x.*/y"}) {
        EXPECT_EQ(UNLOCKED, container->unlock(name, first, woken)) << '"' << name << '"';
    }
    EXPECT_EQ(0u, container->resourceCount());
}

TEST_F(ContainerTest, OverLongAndEscapingNamesAreRefusedBeforeAnythingIsMade) {
    std::string deep;
    for (int i = 0; i < 3333; ++i)
        deep += "ab/";
    const std::string refused[] = {std::string(256, 'n'), "ok/" + std::string(256, 'n') + "/leaf",
                                   deep, "a/../b", "/etc/x"};
    for (const std::string& name : refused) {
        EXPECT_THROW(container->lock(name.c_str(), first, EXCLUSIVE, false), LatchKeepException)
            << name.size();
    }
    EXPECT_EQ(0u, container->resourceCount());
    EXPECT_TRUE(container->detector().edges().empty());

    const std::string longestPart = std::string(255, 'p') + "/leaf";
    EXPECT_EQ(LOCKED, container->lock(longestPart.c_str(), first, EXCLUSIVE, false));
    EXPECT_EQ(UNLOCKED, container->unlock(longestPart.c_str(), first, woken));
}

// A full segment can fail a lock at any of its allocations (record, name, holder entry):
// whichever fails, no record stays behind.
TEST_F(ContainerTest, ALockThatRunsOutOfMemoryLeavesNoRecord) {
    const std::string name = std::string(200, 'a') + "/" + std::string(200, 'b');
    bool locked = false;
    for (std::size_t room = 0; room < 8192 && !locked; room += 8) {
        void* filler = nullptr;
        try {
            filler = segment().allocate(segment().get_free_memory() - room);
        } catch (const boost::interprocess::bad_alloc&) {
            continue;
        }
        try {
            locked = container->lock(name.c_str(), first, EXCLUSIVE, false) == LOCKED;
        } catch (const boost::interprocess::bad_alloc&) {
            EXPECT_EQ(0u, container->resourceCount()) << room << " bytes free";
        }
        segment().deallocate(filler);
    }
    ASSERT_TRUE(locked);
    EXPECT_EQ(UNLOCKED, container->unlock(name.c_str(), first, woken));
    EXPECT_EQ(0u, container->resourceCount());
}

} // namespace
