#pragma once
// The machine-wide table of lock resources: resource name -> its multi-lock record, with
// the deadlock detector that hears of every request, grant, release and abandoned wait.
// Lives once in the segment as "SharedLockContainer".
//
// Each operation is one transaction of the segment (lm_lib/segment_journal.h), held for its few
// steps only (nobody ever waits for a lock while holding it): a process that dies inside one
// leaves the table as it found it. A record exists while some token
// holds or some client waits for its resource. Every release fills a wake list: the ids of
// the clients that waited for the released resources.
//
// Both tables are hash maps: a lock or unlock costs the same however many resources the machine
// holds. Each token's holdings are indexed (token -> the places of the records it holds), so that
// releasing all of a token's locks costs in proportion to what it holds.

#include "lm_lib/deadlock_detector/deadlock_detector.h"
#include "lm_lib/lock_types.h"
#include "lm_lib/non_blocking_lock/shared/shared_multi_lock.h"
#include "lm_lib/non_blocking_lock/shared/shared_place_set.h"
#include "lm_lib/non_blocking_lock/shared/shared_types.h"

#include <string>
#include <vector>

class SharedMultiLockContainer {
public:
    using WakeList = NonBlockMultiLock::WakeList;

    explicit SharedMultiLockContainer(const SharedTypes::VoidAllocator& allocator);

    // LOCKED or CANNOT_LOCK; a refusal without tryOnly leaves the client a waiter. Throws
    // LatchKeepException for a name checkResourceName refuses, DeadlockException when the
    // request closes a cycle (detector on).
    LatchKeepResult lock(const char* name, const ClientInfo& client, MultiLockTypes type,
                         bool tryOnly);
    // Releases one grant of `type`: UNLOCKED, or NOT_LOCKED when the token holds none.
    LatchKeepResult unlockByType(const char* name, const ClientInfo& client, MultiLockTypes type,
                                 WakeList& wakeList);
    // Releases every grant of the client's token on every resource (and forgets the token
    // in the detector); erases the records nobody uses any more.
    void unlockAllByToken(const ClientInfo& client, WakeList& wakeList);
    // Appends the tokens holding the resource.
    void getHolders(const char* name, std::vector<std::string>& out, MultiLockTypes type);
    // Every resource with its holders and waiters, read in one piece (`lock` is kept for the
    // callers: every dump is a consistent one).
    LocksDump dump(bool lock);
    // LOCKED_ON_READ, LOCKED_ON_WRITE or NOT_LOCKED for the client's token.
    LatchKeepResult getState(const char* name, const ClientInfo& client);
    // Releases every grant of the client's token on one resource.
    LatchKeepResult unlock(const char* name, const ClientInfo& client, WakeList& wakeList);

    DeadlockDetector& detector() { return detector_; }
    std::size_t resourceCount();

private:
    using Table = SharedTypes::HashMap<SharedTypes::String, SharedMultiLock>;
    using Holdings = SharedTypes::HashMap<SharedTypes::String, SharedPlaceSet>;

    // The record of `name` to be changed in place, or null.
    SharedMultiLock* find(const char* name);
    // The record of `name` for reading, or null.
    const SharedMultiLock* read(const char* name) const;
    // Erases the record when nobody holds or waits for it.
    void eraseIfUnused(const char* name);
    // The token's grants on every resource go; the records nobody uses any more with them.
    void releaseHoldings(const ClientInfo& client, WakeList& wakeList);
    // The token holds the record at `place` / holds it no more.
    void addHolding(const std::string& token, std::int64_t place);
    void dropHolding(const std::string& token, std::int64_t place);
    // Drops the holding when the token holds the record no more.
    void dropHoldingIfGone(const std::string& token, const char* name);
    SharedTypes::VoidAllocator allocator() const { return resources_.get_allocator(); }

    Table resources_;
    Holdings holdings_;
    DeadlockDetector detector_;
};
