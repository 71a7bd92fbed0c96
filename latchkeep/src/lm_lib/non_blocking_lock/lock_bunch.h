#pragma once
// The ordered (resource, type) pairs of one lock query and the walks that lock, try-lock
// and unlock them one by one in a container. A refused blocking walk stops at the refused
// pair (`position`) and the next walk resumes there; the pairs before it stay locked. A pair
// whose lock finds the segment full is tried once more after the bunch's room maker ran. A
// refused try-lock walk, and a walk that fails (its caller calls releaseTaken), give back the
// pairs they took.

#include "lm_lib/binding_services.h"
#include "lm_lib/engine_log.h"
#include "lm_lib/exceptions.h"
#include "lm_lib/lock_types.h"
#include "lm_lib/segment_room.h"

#include <functional>

#include <sstream>
#include <string>
#include <vector>

template <typename Container> class LockBunch {
public:
    using WakeList = std::vector<std::string>;

    LockBunch(const LockRequestSet& requests, const ClientInfoPtr& client, Container* container,
              std::function<void()> makeRoom = {})
        : container_(container), requests_(requests), position_(requests_.begin()), client_(client),
          makeRoom_(std::move(makeRoom)) {
        LOG4CPLUS_DEBUG(logger(), "[LockBunch] Creating new lock bunch. Client : " << client_->id);
    }
    ~LockBunch() {
        LOG4CPLUS_TRACE(logger(), "[LockBunch] Lock bunch destructor. Client : " << client_->id);
    }
    LockBunch(const LockBunch&) = delete;
    LockBunch& operator=(const LockBunch&) = delete;

    LatchKeepResult lock() {
        LatchKeepResult result = LOCKED;
        for (; position_ != requests_.end(); ++position_) {
            const auto& [name, type] = *position_;
            LOG4CPLUS_DEBUG(logger(), "[LockBunch] Locking resource "
                                          << name << ". Client: id = " << client_->id
                                          << ", token = " << client_->token
                                          << ". lock type = " << multiLockTypeName(type));
            const LatchKeepResult r = lockPair(name, type, false);
            if (r != LOCKED) {
                LOG4CPLUS_DEBUG(logger(),
                                "[LockBunch] Resource " << name << " wasn't successfully locked");
                result = r;
                break;
            }
        }
        if (result == LOCKED)
            position_ = requests_.begin();
        logSummary(result);
        return result;
    }

    LatchKeepResult tryLock(WakeList& wakeList) {
        wakeList.clear();
        LatchKeepResult result = LOCKED;
        for (; position_ != requests_.end(); ++position_) {
            const auto& [name, type] = *position_;
            LOG4CPLUS_DEBUG(logger(), "[LockBunch] LockBunch trylock. Resource = "
                                          << name << ", lockType = " << multiLockTypeName(type));
            const LatchKeepResult r = lockPair(name, type, true);
            if (r != LOCKED) {
                LOG4CPLUS_DEBUG(logger(),
                                "[LockBunch] Resource " << name << " wasn't successfully locked");
                result = r;
                break;
            }
        }
        if (result != LOCKED)
            releaseTaken(wakeList);
        position_ = requests_.begin();
        logSummary(result);
        return result;
    }

    // Releases the pairs that the walk under way took (those before the one it stopped at) and
    // makes the next walk start from the first pair: what a walk that gives up or fails leaves
    // of its query. The clients to wake go into `wakeList`.
    void releaseTaken(WakeList& wakeList) {
        const auto taken = position_;
        position_ = requests_.begin();
        for (auto pair = requests_.begin(); pair != taken; ++pair) {
            WakeList woken;
            if (container_->unlockByType(pair->first.c_str(), *client_, pair->second, woken) !=
                UNLOCKED) {
                const std::string text =
                    "[LockBunch] Not locked resource " + pair->first + ", but must be locked.";
                LOG4CPLUS_WARN(logger(), text);
                throw LatchKeepException(text);
            }
            wakeList.insert(wakeList.end(), woken.begin(), woken.end());
        }
    }

    LatchKeepResult unlock(WakeList& wakeList) {
        wakeList.clear();
        LatchKeepResult result = UNLOCKED;
        for (const auto& [name, type] : requests_) {
            LOG4CPLUS_DEBUG(logger(), "[LockBunch] Unlocking by lock type. Resource = "
                                          << name << ". Client: id = " << client_->id
                                          << ", token = " << client_->token
                                          << ". lockType = " << multiLockTypeName(type));
            WakeList woken;
            if (container_->unlockByType(name.c_str(), *client_, type, woken) == NOT_LOCKED) {
                LOG4CPLUS_DEBUG(logger(),
                                "[LockBunch] Resource " << name << " haven't been locked");
                result = NOT_LOCKED;
            }
            wakeList.insert(wakeList.end(), woken.begin(), woken.end());
        }
        position_ = requests_.begin();
        logSummary(result);
        return result;
    }

    // The tokens holding the resource of the pair where the next lock attempt starts.
    void getCurrentHolders(std::vector<std::string>& out) {
        if (position_ == requests_.end())
            return;
        container_->getHolders(position_->first.c_str(), out, position_->second);
    }

    const LockRequestSet& requests() const { return requests_; }

private:
    static const log4cplus::Logger& logger() {
        static const log4cplus::Logger& kept = keptEngineLogger("lock_bunch");
        return kept;
    }

    LatchKeepResult lockPair(const std::string& name, MultiLockTypes type, bool tryOnly) {
        return retryWhenSegmentFull(
            makeRoom_, [&] { return container_->lock(name.c_str(), *client_, type, tryOnly); });
    }

    void logSummary(LatchKeepResult result) const {
        const log4cplus::Logger& log = logger();
        if (!log.isEnabledFor(log4cplus::INFO_LOG_LEVEL))
            return;
        std::ostringstream text;
        text << "[LockBunch] Bunch {";
        const char* separator = "";
        for (const auto& [name, type] : requests_) {
            text << separator << name << ": " << multiLockTypeName(type);
            separator = ", ";
        }
        text << "} " << resultName(result) << " by token " << client_->token;
        LOG4CPLUS_INFO(log, text.str());
    }

    Container* container_;
    LockRequestSet requests_;
    typename LockRequestSet::const_iterator position_;
    ClientInfoPtr client_;
    std::function<void()> makeRoom_;
};
