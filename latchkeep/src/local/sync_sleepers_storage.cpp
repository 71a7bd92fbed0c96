/*
 * Implements the sleeper table. It is a map in the segment from client id to a reference-counted
 * SleepPair, guarded by the sleep_storage.lock file lock. Each change runs inside a SegmentChange
 * on the map's heap. addSleeper, removeSleeper and removeDeadSleepers take the file lock
 * exclusively and keep the entry's and the callers' references balanced. notifyAll takes it
 * shared, bumps each found sleeper's sequence and futex-wakes it. The static wait takes no lock
 * and sleeps on the sequence word.
 */
#include "local/sync_sleepers_storage.h"

#include "lm_lib/authorizer/process_liveness.h"
#include "lm_lib/engine_kill_point.h"
#include "lm_lib/engine_log.h"
#include "lm_lib/file_lock.h"
#include "lm_lib/lock_files.h"

#include <cxxabi.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <linux/futex.h>
#include <string_view>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace {

// Every call opens its own FileLock on this path; none is kept between calls.
std::string storageLockPath() {
    return lockFilePath("sleep_storage.lock");
}

// The futex word is shared between processes: no FUTEX_PRIVATE_FLAG.
long futex(std::atomic<std::uint32_t>& word, int operation, std::uint32_t value,
           const timespec* timeout) {
    // The futex word is 32 bits, so the atomic must have exactly that size for the cast to address
    // it.
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), operation, value, timeout,
                     nullptr, 0);
}

} // namespace

SyncSleepersStorage::SyncSleepersStorage(const SharedTypes::VoidAllocator& allocator)
    : sleepers_(allocator) {}

ShmDefine::SegmentManager* SyncSleepersStorage::manager() const {
    return sleepers_.get_allocator().get_segment_manager();
}

// A second lock call for the same id shares the existing pair with one more reference. Example: 2
// (entry plus first call) becomes 3.
SyncSleepersStorage::SleepPairPtr SyncSleepersStorage::addSleeper(const std::string& id) {
    FileLock storageLock(storageLockPath());
    ScopedFileLock held(storageLock, ScopedFileLock::EXCLUSIVE_LOCK);
    SegmentChange change(segmentHeapOf(sleepers_));
    auto found = sleepers_.find(std::string_view(id));
    if (found != sleepers_.end()) {
        addSegmentReference(found->second);
        return found->second;
    }
    // The caller's reference is counted before the entry exists: removeDeadSleepers gives
    // back two references for every entry of an ended process.
    SleepPairPtr pair = makeSegmentObject<SleepPair>(manager());
    // Lets removeDeadSleepers tell an ended process from a later one that reuses its id.
    pair->processStart = processStartTime(::getpid());
    addSegmentReference(pair);
    engineKillPoint(EngineKillPoint::SleeperRegistration);
    try {
        const SharedTypes::VoidAllocator allocator(manager());
        sleepers_.emplace(SharedTypes::makeString(id, allocator), pair);
    } catch (...) {
        dropSegmentReference(manager(), pair);
        dropSegmentReference(manager(), pair);
        throw;
    }
    return pair;
}

// Example: an entry shared by two calls has 3 references. The first removal erases the entry and
// drops 2, leaving 1. The second finds no entry and drops only its own, leaving 0.
void SyncSleepersStorage::removeSleeper(const std::string& id, const SleepPairPtr& own) {
    FileLock storageLock(storageLockPath());
    ScopedFileLock held(storageLock, ScopedFileLock::EXCLUSIVE_LOCK);
    SegmentChange change(segmentHeapOf(sleepers_));
    auto found = sleepers_.find(std::string_view(id));
    if (found != sleepers_.end()) {
        const SleepPairPtr pair = found->second;
        sleepers_.erase(found);
        dropSegmentReference(manager(), pair);
    }
    dropSegmentReference(manager(), own);
}

// Takes no file lock and leaves the entry in the table.
void SyncSleepersStorage::releaseSleeper(const SleepPairPtr& pair) {
    SegmentChange change(segmentHeapOf(sleepers_));
    dropSegmentReference(manager(), pair);
}

void SyncSleepersStorage::notifyAll(const std::vector<std::string>& ids) {
    // Returns before any file lock is opened.
    if (ids.empty())
        return;
    FileLock storageLock(storageLockPath());
    // Shared lets notifiers run together. Adding and removing need exclusive, so no entry is
    // erased while a notifier uses its pair.
    ScopedFileLock held(storageLock, ScopedFileLock::SHARED_LOCK);
    // Woken within the transaction: a sleeper found stays until it ends.
    SegmentChange change(segmentHeapOf(sleepers_));
    for (const std::string& id : ids) {
        auto found = std::as_const(sleepers_).find(std::string_view(id));
        if (found == sleepers_.cend()) {
            LOG4CPLUS_INFO(engineLogger(nullptr),
                           "SyncSleepersStorage: sleeper not found. Id = " << id);
            continue;
        }
        SleepPair& pair = *found->second;
        // Bumped before the wake. A waiter between its read and FUTEX_WAIT finds a value other
        // than `seen`, and the kernel returns at once. INT_MAX wakes every waiter on the word.
        pair.sequence.fetch_add(1, std::memory_order_acq_rel);
        futex(pair.sequence, FUTEX_WAKE, INT_MAX, nullptr);
    }
}

// Ended entries are gathered first and erased afterwards, so the map is not changed while it is
// being walked. atoi reads the id's leading digits: "1234_…" gives 1234.
std::size_t SyncSleepersStorage::removeDeadSleepers() {
    FileLock storageLock(storageLockPath());
    ScopedFileLock held(storageLock, ScopedFileLock::EXCLUSIVE_LOCK);
    SegmentChange change(segmentHeapOf(sleepers_));
    std::vector<std::pair<std::string, SleepPairPtr>> ended;
    for (const auto& [id, pair] : std::as_const(sleepers_)) {
        std::string text(id.data(), id.size());
        if (!isProcessAlive(std::atoi(text.c_str()), pair->processStart))
            ended.emplace_back(std::move(text), pair);
    }
    for (const auto& [id, pair] : ended) {
        LOG4CPLUS_DEBUG(engineLogger(nullptr),
                        "SyncSleepersStorage: removing the sleeper of ended client " << id);
        sleepers_.erase(std::string_view(id));
        dropSegmentReference(manager(), pair); // the lock call's, which never ended
        dropSegmentReference(manager(), pair); // the entry's
    }
    const std::size_t removed = ended.size();
    return removed;
}

// The remaining time is recomputed each round, so a spurious wake or EINTR waits only for what is
// left. Example: a slice of 1000 ms woken after 300 ms waits about 700 ms more. 1.25 s becomes {1,
// 250000000}.
bool SyncSleepersStorage::wait(SleepPair& pair, std::uint32_t seen,
                               std::chrono::milliseconds slice) {
    const auto deadline = std::chrono::steady_clock::now() + slice;
    while (pair.sequence.load(std::memory_order_acquire) == seen) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero())
            return false;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec timeout{
            static_cast<time_t>(seconds.count()),
            static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
        // A relative futex time-out runs on CLOCK_MONOTONIC.
        if (futex(pair.sequence, FUTEX_WAIT, seen, &timeout) != 0 && errno == ETIMEDOUT)
            return false;
    }
    // The sequence moved: a notifier bumped it.
    return true;
}
