/*
 * Reclaims what clients of ended processes hold in the segment. runIfDue sweeps only when the
 * authorizer grants a claim for the interval. run has the authorizer retire dead clients, handing
 * it a callback that releases each retired token's locks while the registry is locked. It then
 * wakes the gathered waiters and drops dead sleepers, and logs any failure instead of throwing it.
 */
#include "local/dead_client_sweep.h"

#include "lm_lib/authorizer/authorizer_shm.h"
#include "lm_lib/engine_log.h"
#include "lm_lib/non_blocking_lock/shared/shared_multilock_container.h"
#include "local/sync_sleepers_storage.h"

#include <cxxabi.h>

#include <atomic>
#include <vector>

namespace {

// Process-wide and atomic, so a test's setInterval never races a concurrent runIfDue; starts at
// 1000 ms.
std::atomic<long long> intervalMs{1000};

const log4cplus::Logger& logger() {
    static const log4cplus::Logger& kept = keptEngineLogger("executor_client");
    return kept;
}

} // namespace

void releaseTokenLocks(SharedMultiLockContainer& container, SyncSleepersStorage& sleepers,
                       const std::string& clientId, const std::string& token) {
    std::vector<std::string> wake;
    container.unlockAllByToken(ClientInfo{clientId, token, 0}, wake);
    sleepers.notifyAll(wake);
}

Authorizer::ReleaseTokenLocks releaseUnderRegistryLock(SharedMultiLockContainer& container,
                                                       std::vector<std::string>& wake) {
    // Captures both by reference, so the callback must not outlive the caller's container and
    // vector.
    return [&container, &wake](const std::string& clientId, const std::string& token) {
        std::vector<std::string> woken;
        container.unlockAllByToken(ClientInfo{clientId, token, 0}, woken);
        // Gathers instead of notifying, because the sleepers' lock must not be taken while the
        // registry's lock is held.
        wake.insert(wake.end(), woken.begin(), woken.end());
    };
}

DeadClientSweep::DeadClientSweep(const boost::shared_ptr<Authorizer>& authorizer,
                                 SharedMultiLockContainer* container, SyncSleepersStorage* sleepers)
    : authorizer_(authorizer), container_(container), sleepers_(sleepers) {}

void DeadClientSweep::setInterval(std::chrono::milliseconds interval) {
    intervalMs = interval.count();
}

void DeadClientSweep::runIfDue() {
    if (authorizer_->claimSweep(std::chrono::milliseconds(intervalMs.load())))
        run();
}

void DeadClientSweep::run() {
    try {
        std::vector<std::string> wake;
        authorizer_->retireDeadClients(releaseUnderRegistryLock(*container_, wake));
        sleepers_->notifyAll(wake);
        sleepers_->removeDeadSleepers();
    } catch (abi::__forced_unwind&) {
        // Rethrown so thread cancellation keeps unwinding; swallowing it in catch (...) would
        // abort the process.
        throw;
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(logger(), "The sweep of ended clients failed: " << e.what());
    } catch (...) {
        LOG4CPLUS_ERROR(logger(), "The sweep of ended clients failed with an unknown exception");
    }
}

std::function<void()> DeadClientSweep::roomMaker() {
    return [this] { run(); };
}
