#pragma once
// The machine-wide table of lock resources: resource name -> its multi-lock record, with
// the deadlock detector that hears of every request, grant, release and abandoned wait.
// Lives once in the segment as "SharedLockContainer".
//
// Locks: "container.lock" is held shared by operations on one resource and exclusive to
// create or erase a record, to release all locks of a token and for a locked dump; each
// record is changed under its own lock file (container_locks/<name>.lock), which exists
// while operations use it. Every release fills a wake list: the ids of the clients that
// waited for the released resources.

#include "lm_lib/deadlock_detector/deadlock_detector.h"
#include "lm_lib/lock_types.h"
#include "lm_lib/non_blocking_lock/shared/shared_multi_lock.h"
#include "lm_lib/non_blocking_lock/shared/shared_types.h"

#include <string>
#include <vector>

class ContainerLock;

class SharedMultiLockContainer {
public:
    using WakeList = NonBlockMultiLock::WakeList;

    explicit SharedMultiLockContainer(const SharedTypes::VoidAllocator& allocator);

    // LOCKED or CANNOT_LOCK; a refusal without tryOnly leaves the client a waiter.
    // Throws DeadlockException when the request closes a cycle (detector on).
    LatchKeepResult lock(const char* name, const ClientInfo& client, MultiLockTypes type,
                         bool tryOnly);
    // Releases one grant of `type`: UNLOCKED, or NOT_LOCKED when the token holds none.
    LatchKeepResult unlockByType(const char* name, const ClientInfo& client, MultiLockTypes type,
                                 WakeList& wakeList);
    // Releases every grant of the client's token on every resource (and forgets the token
    // in the detector); erases the records nobody uses any more.
    void unlockAllByToken(const ClientInfo& client, WakeList& wakeList);
    // Appends the tokens holding the resource (read under its lock file).
    void getHolders(const char* name, std::vector<std::string>& out, MultiLockTypes type);
    // Every resource with its holders and waiters. Each record is read under its lock; with
    // `lock` the whole walk is under the exclusive container lock.
    LocksDump dump(bool lock);
    // LOCKED_ON_READ, LOCKED_ON_WRITE or NOT_LOCKED for the client's token.
    LatchKeepResult getState(const char* name, const ClientInfo& client);
    // Releases every grant of the client's token on one resource.
    LatchKeepResult unlock(const char* name, const ClientInfo& client, WakeList& wakeList);

    DeadlockDetector& detector() { return detector_; }
    std::size_t resourceCount() const { return resources_.size(); }

private:
    // The record of `name` under the container lock held shared; a missing one is created
    // after the lock was changed to exclusive (it then stays exclusive).
    SharedMultiLock* findOrCreate(const char* name, ContainerLock& containerLock);
    // Erases the record when nobody holds or waits for it and removes its lock file.
    void erase(const char* name, ContainerLock& containerLock);
    // erase for a call that is failing: its own error is the one to report, so this one is logged.
    void eraseAfterFailure(const char* name, ContainerLock& containerLock) noexcept;

    SharedTypes::Map<SharedTypes::String, SharedMultiLock> resources_;
    DeadlockDetector detector_;
};
