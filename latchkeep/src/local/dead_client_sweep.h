#pragma once
// Gives back what the clients of ended processes (killed workers) hold in the segment: their
// registrations, the tokens no living client holds, with every lock held under them (their
// waiters are woken), and the sleepers of those killed while they waited.
//
// It runs when a client registers, at most once per interval across the machine (a second
// unless a test sets another), and whenever an allocation finds the segment full: the
// operation is then tried once more after the sweep. It releases the retired tokens' locks
// (the container's lock) inside the registry's lock, so that no client takes such a token in
// between, and wakes the sleepers (their lock) after.

#include "lm_lib/lock_types.h"

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class Authorizer;
class SharedMultiLockContainer;
class SyncSleepersStorage;

// Releases every lock of `token` and wakes the clients that waited for them; `clientId`
// names the releasing client in the log.
void releaseTokenLocks(SharedMultiLockContainer& container, SyncSleepersStorage& sleepers,
                       const std::string& clientId, const std::string& token);

// Releases the locks of each token the registry hands it while it holds its lock, and gathers
// the clients to wake in `wake` (the caller wakes them once the registry is unlocked: the
// sleepers' lock is never taken inside another).
std::function<void(const std::string&, const std::string&)>
releaseUnderRegistryLock(SharedMultiLockContainer& container, std::vector<std::string>& wake);

class DeadClientSweep {
public:
    DeadClientSweep(const boost::shared_ptr<Authorizer>& authorizer,
                    SharedMultiLockContainer* container, SyncSleepersStorage* sleepers);

    // Sweeps now. Never throws: a sweep that fails is logged and leaves the rest for the next.
    void run();
    // Sweeps when no process of the machine swept within the interval.
    void runIfDue();
    // `run`, as the room maker of retryWhenSegmentFull; valid while this sweep lives.
    std::function<void()> roomMaker();

    // The least time between two sweeps at registration (tests shorten or lengthen it).
    static void setInterval(std::chrono::milliseconds interval);

private:
    boost::shared_ptr<Authorizer> authorizer_;
    SharedMultiLockContainer* container_;
    SyncSleepersStorage* sleepers_;
};
