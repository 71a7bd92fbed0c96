#pragma once
// The lock state of one named resource: which tokens hold it in which modes and how often,
// which clients were refused and wait, and the totals the conflict rule reads. It never
// waits for a grant: a request is granted at once (LOCKED) or refused (CANNOT_LOCK), and
// every release returns the ids of the waiting clients it lets through (the wake list) so
// they try again.
//
// Holdings belong to tokens, waiting belongs to clients. The record keeps no lock of its
// own: every caller serialises its operations (the container under its mutex).

#include "lm_lib/lock_types.h"
#include "lm_lib/non_blocking_lock/lock_rules.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace NonBlockMultiLock {

// Client ids of the waiters a release woke, in key order.
using WakeList = std::vector<std::string>;

// One counter per lock type, indexed by the type's value.
struct LockCounts {
    std::array<std::int32_t, kMultiLockTypeCount> count{};

    std::int32_t& operator[](MultiLockTypes type) { return count[type]; }
    std::int32_t operator[](MultiLockTypes type) const { return count[type]; }
    bool allZero() const {
        for (auto c : count) {
            if (c != 0)
                return false;
        }
        return true;
    }
};

// What a client is to a resource for one type (MultiLock::getLockRole).
enum LockRole : int { ROLE_HOLDS = 0, ROLE_WAITS = 1, ROLE_NONE = 2 };

template <typename Types> class MultiLock {
public:
    using VoidAllocator = typename Types::VoidAllocator;
    using String = typename Types::String;

    explicit MultiLock(const VoidAllocator& allocator) : holders_(allocator), waiters_(allocator) {}

    LatchKeepResult lock(const ClientInfo& client, MultiLockTypes type, bool tryOnly) {
        if (!LockRules::isValidType(type))
            return CANNOT_LOCK;
        auto holder = holders_.find(client.token);
        if (holder != holders_.end() && coveredByOwn(holder->second, type)) {
            grant(holder->second, type);
            return LOCKED;
        }
        if (isBlocked(holder == holders_.end() ? nullptr : &holder->second, type)) {
            if (!tryOnly && waiters_.find(client.id) == waiters_.end()) {
                waiters_.emplace(Types::makeString(client.id, allocator()),
                                 Waiter{type, Types::makeString(client.token, allocator())});
                ++waiting_[type];
            }
            return CANNOT_LOCK;
        }
        if (holder == holders_.end()) {
            holder =
                holders_.emplace(Types::makeString(client.token, allocator()), LockCounts{}).first;
        }
        grant(holder->second, type);
        return LOCKED;
    }

    LatchKeepResult unlockByType(const ClientInfo& client, MultiLockTypes type,
                                 WakeList& wakeList) {
        auto holder = holders_.find(client.token);
        if (!LockRules::isValidType(type) || holder == holders_.end() ||
            holder->second[type] == 0) {
            return NOT_LOCKED;
        }
        --holder->second[type];
        --granted_[type];
        if (holder->second.allZero())
            holders_.erase(holder);
        wakeLetThrough(wakeList);
        return UNLOCKED;
    }

    LatchKeepResult unlockAll(const ClientInfo& client, WakeList& wakeList) {
        auto holder = holders_.find(client.token);
        if (holder == holders_.end())
            return NOT_LOCKED;
        for (int t = 0; t < kMultiLockTypeCount; ++t) {
            const auto type = static_cast<MultiLockTypes>(t);
            granted_[type] -= holder->second[type];
        }
        holders_.erase(holder);
        wakeLetThrough(wakeList);
        return UNLOCKED;
    }

    // ROLE_WAITS when the client waits for `type`, else ROLE_HOLDS when its token holds it,
    // else ROLE_NONE.
    LockRole getLockRole(const ClientInfo& client, MultiLockTypes type) const {
        if (!LockRules::isValidType(type))
            return ROLE_NONE;
        if (waiting_[type] > 0) {
            auto waiter = waiters_.find(client.id);
            if (waiter != waiters_.end() && waiter->second.type == type)
                return ROLE_WAITS;
        }
        if (granted_[type] == 0)
            return ROLE_NONE;
        auto holder = holders_.find(client.token);
        return holder != holders_.end() && holder->second[type] > 0 ? ROLE_HOLDS : ROLE_NONE;
    }

    // LOCKED_ON_READ (holds protected read), LOCKED_ON_WRITE (holds exclusive) or NOT_LOCKED.
    LatchKeepResult getState(const ClientInfo& client) const {
        auto holder = holders_.find(client.token);
        if (holder == holders_.end())
            return NOT_LOCKED;
        if (holder->second[PROTECTED_READ] >= 1)
            return LOCKED_ON_READ;
        if (holder->second[EXCLUSIVE] > 0)
            return LOCKED_ON_WRITE;
        return NOT_LOCKED;
    }

    // Appends every holding token, whatever its types (the type argument has no effect).
    void getHolders(std::vector<std::string>& out, MultiLockTypes /*type*/) const {
        for (const auto& holder : holders_)
            out.emplace_back(holder.first.data(), holder.first.size());
    }

    ResourceDump dump() const {
        ResourceDump result;
        result.state = countsByName(granted_);
        for (const auto& holder : holders_) {
            result.owners[std::string(holder.first.data(), holder.first.size())] =
                countsByName(holder.second);
        }
        for (const auto& waiter : waiters_)
            result.awaiting.emplace_back(waiter.first.data(), waiter.first.size());
        return result;
    }

    // Whether the token holds the resource in any mode.
    bool isHeldBy(const std::string& token) const { return holders_.find(token) != holders_.end(); }
    // Whether the token is the one holder and nobody waits: releasing its grants leaves the
    // record unused.
    bool isHeldOnlyBy(const std::string& token) const {
        return holders_.size() == 1 && isHeldBy(token) && waiting_.allZero();
    }

    // Nobody holds or waits for the resource: the container may erase the record.
    bool isUnused() const { return granted_.allZero() && waiting_.allZero(); }
    const LockCounts& granted() const { return granted_; }
    const LockCounts& waiting() const { return waiting_; }

private:
    static bool coveredByOwn(const LockCounts& own, MultiLockTypes type) {
        for (int t = 0; t < kMultiLockTypeCount; ++t) {
            if (own.count[t] > 0 && LockRules::covers(static_cast<MultiLockTypes>(t), type))
                return true;
        }
        return false;
    }

    // The conflict rule over the totals less the requesting token's own grants.
    bool isBlocked(const LockCounts* own, MultiLockTypes type) const {
        for (int t = 0; t < kMultiLockTypeCount; ++t) {
            const auto held = static_cast<MultiLockTypes>(t);
            const std::int32_t byOthers = granted_[held] - (own != nullptr ? (*own)[held] : 0);
            if (byOthers > 0 && LockRules::conflicts(type, held))
                return true;
        }
        return false;
    }

    void grant(LockCounts& own, MultiLockTypes type) {
        ++own[type];
        ++granted_[type];
    }

    // Wakes, and forgets, every waiter that the holdings left would grant its request (each
    // judged alone); the others stay until a later release lets them through.
    void wakeLetThrough(WakeList& wakeList) {
        for (auto waiter = waiters_.begin(); waiter != waiters_.end();) {
            const MultiLockTypes type = waiter->second.type;
            const auto holder = holders_.find(waiter->second.token);
            const LockCounts* own = holder == holders_.end() ? nullptr : &holder->second;
            if ((own != nullptr && coveredByOwn(*own, type)) || !isBlocked(own, type)) {
                wakeList.emplace_back(waiter->first.data(), waiter->first.size());
                --waiting_[type];
                waiter = waiters_.erase(waiter);
            } else {
                ++waiter;
            }
        }
    }

    static std::map<std::string, std::int32_t> countsByName(const LockCounts& counts) {
        return {{"read", counts[PROTECTED_READ]},
                {"write", counts[EXCLUSIVE]},
                {"CR", counts[CONCURRENT_READ]},
                {"CW", counts[CONCURRENT_WRITE]}};
    }

    VoidAllocator allocator() const { return VoidAllocator(holders_.get_allocator()); }

    // A refused client: the type it asked for first and its token, whose own holdings never
    // block it.
    struct Waiter {
        MultiLockTypes type;
        String token;
    };

    typename Types::template Map<String, LockCounts> holders_;
    typename Types::template Map<String, Waiter> waiters_;
    LockCounts granted_;
    LockCounts waiting_;
};

} // namespace NonBlockMultiLock
