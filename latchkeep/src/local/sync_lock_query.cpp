/*
 * Runs SyncLockQuery's three calls over its LockBunch. Each call goes through
 * reportingFullSegment, which uses the configured segment name and the segment's object name. lock
 * and tryLock also go through takingNothingOnFailure, so a failure first gives back the pairs
 * taken. A refused blocking lock first tries once without a sleeper. Then it holds a SleeperEntry
 * and loops: read the sequence, try, wait one slice. A slice that runs out without a wake-up leads
 * to releaseDeadHolders, which asks the Authorizer about every current holder token. Every query
 * in the process shares one atomic slice length.
 */
#include "local/sync_lock_query.h"

#include "lm_lib/authorizer/authorizer_shm.h"
#include "lm_lib/engine_log.h"
#include "lm_lib/segment_room.h"
#include "lm_lib/shared_segment.h"
#include "local/sync_sleepers_storage.h"

#include <cxxabi.h>

#include <atomic>
#include <vector>

namespace {

// Read afresh at every wait, so setWaitSlice also shortens the waits of a lock call that is
// already looping.
std::atomic<long long> waitSliceMs{1000};

// The client's sleeper for one lock call: removed again on every exit.
class SleeperEntry {
public:
    // addSleeper runs through retryWhenSegmentFull with the sweep's room maker. pair_ is declared
    // last, so storage_ and id_ are ready when it is made.
    SleeperEntry(SyncSleepersStorage& storage, const std::string& id,
                 const std::function<void()>& makeRoom)
        : storage_(storage), id_(id),
          pair_(retryWhenSegmentFull(makeRoom, [&] { return storage.addSleeper(id); })) {}
    // removeSleeper drops both the entry's reference and the caller's. If it throws,
    // releaseSleeper drops only the caller's, leaving the table entry in place.
    ~SleeperEntry() {
        try {
            storage_.removeSleeper(id_, pair_);
            return;
        } catch (const std::exception& e) {
            LOG4CPLUS_ERROR(engineLogger(nullptr),
                            "Cannot remove the sleeper " << id_ << ": " << e.what());
        }
        storage_.releaseSleeper(pair_);
    }
    SleeperEntry(const SleeperEntry&) = delete;
    SleeperEntry& operator=(const SleeperEntry&) = delete;
    SyncSleepersStorage::SleepPair& pair() { return *pair_; }

private:
    SyncSleepersStorage& storage_;
    std::string id_;
    SyncSleepersStorage::SleepPairPtr pair_;
};

} // namespace

void SyncLockQuery::setWaitSlice(std::chrono::milliseconds slice) {
    waitSliceMs = slice.count();
}

// sweep_ is declared before bunch_, so it is built first and its roomMaker can be handed to the
// bunch.
SyncLockQuery::SyncLockQuery(const LockRequestSet& requests, const ClientInfoPtr& client,
                             SharedMultiLockContainer* container, SyncSleepersStorage* sleepers,
                             const boost::shared_ptr<Authorizer>& authorizer,
                             const boost::shared_ptr<SharedSegment>& segment,
                             const std::string& segmentName)
    : client_(client), sweep_(authorizer, container, sleepers),
      bunch_(requests, client, container, sweep_.roomMaker()), sleepers_(sleepers),
      container_(container), authorizer_(authorizer), segment_(segment), segmentName_(segmentName) {
}

// Forced unwinding (thread cancellation) passes straight through, without giving back pairs or
// touching the segment.
template <typename Walk> LatchKeepResult SyncLockQuery::takingNothingOnFailure(Walk&& walk) {
    try {
        return reportingFullSegment(segmentName_, segment_->objectName(), walk);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Ids of clients waiting on the pairs given back. Those gathered before a failing
        // releaseTaken are still woken. The release failure is only logged, and the original
        // exception is rethrown.
        std::vector<std::string> wake;
        try {
            bunch_.releaseTaken(wake);
        } catch (const std::exception& e) {
            LOG4CPLUS_ERROR(engineLogger(nullptr), "Cannot give back the locks of client "
                                                       << client_->id
                                                       << " after a failed lock: " << e.what());
        }
        sleepers_->notifyAll(wake);
        throw;
    }
}

LatchKeepResult SyncLockQuery::lock(const std::string& /*comment*/) {
    return takingNothingOnFailure([this] { return lockWaiting(); });
}

LatchKeepResult SyncLockQuery::lockWaiting() {
    LatchKeepResult result = bunch_.lock();
    if (result != CANNOT_LOCK)
        return result; // the common case needs no sleeper
    SleeperEntry sleeper(*sleepers_, client_->id, sweep_.roomMaker());
    // The sequence is read before every attempt made as a sleeper: a release after a
    // refused attempt finds the sleeper and changes the sequence, so the wait returns at
    // once and no wake-up is lost.
    for (;;) {
        const std::uint32_t seen = sleeper.pair().sequence.load(std::memory_order_acquire);
        result = bunch_.lock();
        if (result != CANNOT_LOCK)
            return result;
        // wait returns true once the sequence has moved. Example: seen is 5 and a release between
        // the read and the wait makes it 6, so the call returns at once and the loop tries again.
        // Only false, a slice that ran out, leads to the dead-holder check.
        if (!SyncSleepersStorage::wait(sleeper.pair(), seen,
                                       std::chrono::milliseconds(waitSliceMs.load()))) {
            releaseDeadHolders();
        }
    }
}

// checkToken gets a release built by releaseUnderRegistryLock. It frees the locks of any token it
// retires while the registry is locked and gathers the ids to wake, and those are woken after the
// loop.
void SyncLockQuery::releaseDeadHolders() {
    std::vector<std::string> holders;
    bunch_.getCurrentHolders(holders);
    std::vector<std::string> wake;
    for (const std::string& token : holders) {
        const bool alive =
            authorizer_->checkToken(token.c_str(), releaseUnderRegistryLock(*container_, wake));
        LOG4CPLUS_TRACE(engineLogger(nullptr), "client (" << client_->id << ") concurent id("
                                                          << token << ") " << (alive ? "1" : "0"));
    }
    sleepers_->notifyAll(wake);
}

// Wake-ups go out only for a result other than LOCKED. If this walk throws, takingNothingOnFailure
// wakes the ids its own release gathers.
LatchKeepResult SyncLockQuery::tryLock(const std::string& /*comment*/) {
    return takingNothingOnFailure([this] {
        std::vector<std::string> wake;
        const LatchKeepResult result = bunch_.tryLock(wake);
        if (result != LOCKED)
            sleepers_->notifyAll(wake);
        return result;
    });
}

// Not wrapped in takingNothingOnFailure: a failed unlock takes nothing back.
LatchKeepResult SyncLockQuery::unlock() {
    return reportingFullSegment(segmentName_, segment_->objectName(), [this] {
        std::vector<std::string> wake;
        const LatchKeepResult result = bunch_.unlock(wake);
        sleepers_->notifyAll(wake);
        return result;
    });
}
