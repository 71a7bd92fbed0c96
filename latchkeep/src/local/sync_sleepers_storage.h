#pragma once
// The clients that wait in a blocking lock call, so that a release in any process can wake
// them. Lives once in the segment as "SharedSleepers": client id -> the client's sleeper.
//
// A sleeper is a wake sequence in the segment. The waiter reads the sequence before each
// lock attempt and, when refused, waits (futex, at most one slice) only while the sequence
// is unchanged; a notifier increments it and wakes every waiter. No lock is held while
// waiting, so a waiter that dies wedges nothing. "sleep_storage.lock" guards the table:
// exclusive to add or remove an entry, shared to look one up; it is never held together
// with another engine lock.

#include "lm_lib/non_blocking_lock/shared/shared_types.h"
#include "lm_lib/segment_object.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class SyncSleepersStorage {
public:
    // Referenced by its entry and by the lock call that waits on it (and, for a moment, by
    // each notifier that wakes it).
    struct SleepPair {
        std::atomic<std::uint32_t> sequence{0};
        std::atomic<std::uint32_t> references{1};
        std::uint64_t processStart = 0; // start time of the waiting process, 0 when unknown
    };
    using SleepPairPtr = SegmentPtr<SleepPair>;

    explicit SyncSleepersStorage(const SharedTypes::VoidAllocator& allocator);

    // The id's sleeper (made when missing), with a reference for the caller: give it back
    // with removeSleeper, or with releaseSleeper should that fail.
    SleepPairPtr addSleeper(const std::string& id);
    // Removes the id's sleeper and gives back the caller's reference `own`, in one change: a
    // process that dies within it leaves the sleeper whole for the sweep, never a pair that no
    // entry refers to.
    void removeSleeper(const std::string& id, const SleepPairPtr& own);
    void releaseSleeper(const SleepPairPtr& pair);
    // Wakes the lock calls of the given clients; ids without a sleeper are logged and passed.
    void notifyAll(const std::vector<std::string>& ids);
    // Removes the sleepers of processes that have ended (killed while they waited), with the
    // reference their lock call held. Returns how many went.
    std::size_t removeDeadSleepers();

    // Waits while the pair's sequence is still `seen`, at most `slice` (CLOCK_MONOTONIC).
    // False when the slice ran out without a notification.
    static bool wait(SleepPair& pair, std::uint32_t seen, std::chrono::milliseconds slice);

    std::size_t sleeperCount() const { return sleepers_.size(); }

private:
    ShmDefine::SegmentManager* manager() const;
    SharedTypes::HashMap<SharedTypes::String, SleepPairPtr> sleepers_;
};
