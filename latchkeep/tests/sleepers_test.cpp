// The table of sleepers saves every byte it changes before it changes it: sleepers added, taken
// again, woken, given back, removed, and those of ended processes swept. The one write a
// transaction keeps whatever happens is a wake: the sequence a notifier increments is not saved,
// since an undo that took a wake back could let its waiter sleep through a release; a wake kept
// after a death costs a waiter one more try of its lock, nothing else.

#include "journal_checks.h"
#include "segment_fixture.h"

#include "local/sync_sleepers_storage.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The wake sequences a notifier may change unsaved, as offsets from the segment's heap.
Ranges& wakeSequences() {
    static Ranges ranges;
    return ranges;
}

Ranges freeMemoryAndWakeSequences(const char* copy) {
    Ranges ranges = SegmentHeap::unreadRanges(copy);
    ranges.insert(ranges.end(), wakeSequences().begin(), wakeSequences().end());
    return ranges;
}

// The id of a client of a process that has ended.
std::string idOfAnEndedProcess() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return std::to_string(child) + "_ended";
}

class SleepersTest : public SegmentTest {
protected:
    void SetUp() override {
        SegmentTest::SetUp();
        sleepers = segment().construct<SyncSleepersStorage>(
            boost::interprocess::anonymous_instance)(allocator());
    }
    void TearDown() override {
        segment().destroy_ptr(sleepers);
        SegmentTest::TearDown();
    }
    std::pair<std::int64_t, std::int64_t> offsetsOf(const std::atomic<std::uint32_t>& word) {
        const std::int64_t at = reinterpret_cast<const char*>(&word) -
                                ShmDefine::heapOf(segment().get_segment_manager()).base();
        return {at, at + static_cast<std::int64_t>(sizeof word)};
    }

    SyncSleepersStorage* sleepers = nullptr;
};

TEST_F(SleepersTest, EveryChangeButAWakeIsSavedBeforeItIsMade) {
    const std::string own = std::to_string(::getpid()) + "_own";
    const std::string other = std::to_string(::getpid()) + "_other";
    const std::string ended = idOfAnEndedProcess();
    SyncSleepersStorage::SleepPairPtr first, again, second, dead;
    EXPECT_TRUE(everyChangeSavedFirst([&] {
        first = sleepers->addSleeper(own);
        again = sleepers->addSleeper(own); // the same sleeper, one more reference
        second = sleepers->addSleeper(other);
        dead = sleepers->addSleeper(ended);
        for (int i = 0; i < 12; ++i) // the table grows into bigger blocks
            sleepers->releaseSleeper(
                sleepers->addSleeper(std::to_string(::getpid()) + "_" + std::to_string(i)));
    }));
    ASSERT_EQ(first, again);

    wakeSequences() = {offsetsOf(first->sequence), offsetsOf(second->sequence)};
    const std::uint32_t seen = first->sequence.load();
    EXPECT_TRUE(everyChangeSavedFirst(
        [&] {
            sleepers->notifyAll({own, other, "nobody"});
        },
        &freeMemoryAndWakeSequences));
    wakeSequences().clear();
    EXPECT_EQ(seen + 1, first->sequence.load());

    EXPECT_TRUE(everyChangeSavedFirst([&] {
        sleepers->releaseSleeper(again);
        sleepers->removeSleeper(other, second);
        EXPECT_EQ(1u, sleepers->removeDeadSleepers()); // with the reference its call kept
        sleepers->removeSleeper(own, first);
        for (int i = 0; i < 12; ++i) {
            const std::string id = std::to_string(::getpid()) + "_" + std::to_string(i);
            sleepers->removeSleeper(id, sleepers->addSleeper(id));
        }
    }));
    EXPECT_EQ(0u, sleepers->sleeperCount());
}

} // namespace
