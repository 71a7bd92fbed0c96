#pragma once
// One prepared set of lock requests of one client. `lock` waits for refused pairs: it
// registers the client as a sleeper, waits until a release wakes it or a slice of one
// second runs out, and then tries again; after a slice that ran out it releases the locks
// of holder tokens whose processes have all ended. A lock or try-lock call that fails (a full
// segment, a reported deadlock) gives back the pairs it took before the failure reaches the
// caller; a full segment is reported naming it. Destroying a query releases nothing and touches
// neither the client nor the segment's tables.

#include "lm_lib/interfaces.h"
#include "lm_lib/non_blocking_lock/lock_bunch.h"
#include "lm_lib/non_blocking_lock/shared/shared_multilock_container.h"
#include "local/dead_client_sweep.h"

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <string>

class Authorizer;
class SharedSegment;
class SyncSleepersStorage;

class SyncLockQuery : public LockQueryInterface {
public:
    // `segment` keeps the mapping the pointers refer to; `segmentName` is its configured name.
    SyncLockQuery(const LockRequestSet& requests, const ClientInfoPtr& client,
                  SharedMultiLockContainer* container, SyncSleepersStorage* sleepers,
                  const boost::shared_ptr<Authorizer>& authorizer,
                  const boost::shared_ptr<SharedSegment>& segment, const std::string& segmentName);

    LatchKeepResult lock(const std::string& comment) override;
    LatchKeepResult tryLock(const std::string& comment) override;
    LatchKeepResult unlock() override;

    // The longest single wait of a blocked lock call (tests shorten it).
    static void setWaitSlice(std::chrono::milliseconds slice);

private:
    LatchKeepResult lockWaiting();
    void releaseDeadHolders();
    // Runs a walk of the pairs; when it fails, gives back what it took first.
    template <typename Walk> LatchKeepResult takingNothingOnFailure(Walk&& walk);

    ClientInfoPtr client_;
    DeadClientSweep sweep_;
    LockBunch<SharedMultiLockContainer> bunch_;
    SyncSleepersStorage* sleepers_;
    SharedMultiLockContainer* container_;
    boost::shared_ptr<Authorizer> authorizer_;
    boost::shared_ptr<SharedSegment> segment_;
    std::string segmentName_;
};
