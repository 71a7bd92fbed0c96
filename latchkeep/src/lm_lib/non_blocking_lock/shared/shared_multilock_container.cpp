/*
 * Keeps the shared lock records in a hash map keyed by resource name, a second map from each token
 * to the places of the records it holds, and a deadlock detector whose edges follow every grant,
 * wait and release. The calls that read or change these tables (lock, unlock, unlockByType,
 * unlockAllByToken, getHolders, dump, getState, resourceCount) each open a SegmentChange on the
 * heap of resources_ for their whole run. A holding is noted when a token first gains a record and
 * dropped once the record no longer counts it as a holder. A record left unused after a call is
 * erased. unlockAllByToken uses the holdings to reach only that token's records instead of walking
 * the whole table.
 */
#include "lm_lib/non_blocking_lock/shared/shared_multilock_container.h"

#include "lm_lib/engine_kill_point.h"
#include "lm_lib/engine_log.h"
#include "lm_lib/lock_files.h"

#include <string_view>
#include <utility>

namespace {

// Looked up on first use only and kept by reference for every later call.
const log4cplus::Logger& logger() {
    static const log4cplus::Logger& kept = keptEngineLogger("multilock_container");
    return kept;
}

#define CONTAINER_LOG(level, text)                                                                 \
    LOG4CPLUS_##level(logger(), "[SharedMultiLockContainer] " << text)

// Copies by size, since a segment string's text carries no terminating zero.
std::string nameOf(const SharedTypes::String& name) {
    return std::string(name.data(), name.size());
}

} // namespace

SharedMultiLockContainer::SharedMultiLockContainer(const SharedTypes::VoidAllocator& allocator)
    : resources_(allocator), holdings_(allocator), detector_(allocator) {
    CONTAINER_LOG(DEBUG, "Creating new multilock container");
}

// The mutable find journals the record before handing it out, so the caller may change it in
// place; null when the name has no record.
SharedMultiLock* SharedMultiLockContainer::find(const char* name) {
    auto found = resources_.find(std::string_view(name));
    return found == resources_.end() ? nullptr : &found->second;
}

// Const look-up: nothing is journaled, so this suits calls that only read.
const SharedMultiLock* SharedMultiLockContainer::read(const char* name) const {
    auto found = resources_.find(std::string_view(name));
    return found == resources_.cend() ? nullptr : &found->second;
}

// Looked up through the const map so that a record which stays costs no journal entry; only a
// record reporting itself unused is erased.
void SharedMultiLockContainer::eraseIfUnused(const char* name) {
    auto found = std::as_const(resources_).find(std::string_view(name));
    if (found != resources_.cend() && found->second.isUnused()) {
        CONTAINER_LOG(DEBUG, "Empty resource " << name << ". Erasing.");
        resources_.erase(found);
        engineKillPoint(EngineKillPoint::ContainerErase);
    }
}

// entry.second tells whether the token's entry was made here. If inserting the place throws, only
// such a new entry is erased, so no token is left with an empty set, while an entry that already
// existed keeps its other places.
void SharedMultiLockContainer::addHolding(const std::string& token, std::int64_t place) {
    auto entry = std::make_pair(holdings_.find(std::string_view(token)), false);
    if (entry.first == holdings_.end())
        entry = holdings_.try_emplace(SharedTypes::makeString(token, allocator()), allocator());
    try {
        entry.first->second.insert(place);
    } catch (...) {
        if (entry.second)
            holdings_.erase(entry.first);
        throw;
    }
}

// A token with no entry leaves nothing to do. The entry goes with its last place, so holdings_
// never keeps an empty set.
void SharedMultiLockContainer::dropHolding(const std::string& token, std::int64_t place) {
    auto entry = holdings_.find(std::string_view(token));
    if (entry == holdings_.end())
        return;
    entry->second.erase(place);
    if (entry->second.empty())
        holdings_.erase(entry);
}

// The place is dropped only while the record exists and no longer counts the token as a holder. If
// the record has already been erased, its stale place stays, and releaseHoldings later skips it
// because atPlace returns end().
void SharedMultiLockContainer::dropHoldingIfGone(const std::string& token, const char* name) {
    auto found = std::as_const(resources_).find(std::string_view(name));
    if (found != resources_.cend() && !found->second.isHeldBy(token))
        dropHolding(token, resources_.placeOf(found));
}

LatchKeepResult SharedMultiLockContainer::lock(const char* name, const ClientInfo& client,
                                               MultiLockTypes type, bool tryOnly) {
    checkResourceName(name); // a bad name gets no record
    SegmentChange change(segmentHeapOf(resources_));
    auto found = resources_.find(std::string_view(name));
    if (found == resources_.end()) {
        CONTAINER_LOG(DEBUG, "Not found resource " << name << ". Creating");
        found =
            resources_.try_emplace(SharedTypes::makeString(name, allocator()), allocator()).first;
        engineKillPoint(EngineKillPoint::ContainerInsert);
    }
    SharedMultiLock* record = &found->second;
    LatchKeepResult result = CANNOT_LOCK;
    // A token that already held the record had its holding noted before, so neither the failure
    // path nor a refused request drops it here.
    const bool heldBefore = record->isHeldBy(client.token);
    try {
        // The holding is noted first: a full segment then leaves no grant behind.
        if (!heldBefore)
            addHolding(client.token, resources_.placeOf(found));
        // The request edge goes in before the record grants, so the detector sees the wait first.
        detector_.request(name, client.token, type, "", false);
        result = record->lock(client, type, tryOnly);
        // Any result but LOCKED (refused, or left waiting) drops the holding just noted unless the
        // record still counts the token as a holder.
        if (result != LOCKED && !heldBefore)
            dropHoldingIfGone(client.token, name);
    } catch (...) {
        if (!heldBefore)
            dropHoldingIfGone(client.token, name);
        // A record made for a failed call goes again (a reported deadlock keeps its request
        // edge for the caller to settle).
        eraseIfUnused(name);
        throw;
    }
    // A granted lock turns the request edge into a held one, and the record stays.
    if (result == LOCKED) {
        detector_.acquire(name, client.token, type);
        return result;
    }
    if (tryOnly)
        detector_.decline(name, client.token, type); // a refused try waits for nothing
    // A waiting request keeps its record, since the record is not unused; a refused try on a new
    // record takes the record away again.
    eraseIfUnused(name);
    return result;
}

LatchKeepResult SharedMultiLockContainer::unlockByType(const char* name, const ClientInfo& client,
                                                       MultiLockTypes type, WakeList& wakeList) {
    // Cleared first, so the caller gets only the sleepers this call wakes, even when no record is
    // found.
    wakeList.clear();
    SegmentChange change(segmentHeapOf(resources_));
    SharedMultiLock* record = find(name);
    if (record == nullptr)
        return NOT_LOCKED;
    const LatchKeepResult result = record->unlockByType(client, type, wakeList);
    // The detector edge and the holding change only when the record reports UNLOCKED.
    if (result == UNLOCKED) {
        detector_.release(name, client.token, type);
        dropHoldingIfGone(client.token, name);
    }
    eraseIfUnused(name);
    return result;
}

void SharedMultiLockContainer::unlockAllByToken(const ClientInfo& client, WakeList& wakeList) {
    CONTAINER_LOG(INFO, "Unlock all by token. Client: id = " << client.id
                                                             << ", token = " << client.token);
    wakeList.clear();
    SegmentChange change(segmentHeapOf(resources_));
    // Records and holdings go first; the detector is cleared after them.
    releaseHoldings(client, wakeList);
    // Last: the clear of the graph it may make takes part of the journal's room that the release
    // of the records leaves.
    detector_.forgetToken(client.token);
}

void SharedMultiLockContainer::releaseHoldings(const ClientInfo& client, WakeList& wakeList) {
    const auto holdings = std::as_const(holdings_).find(std::string_view(client.token));
    if (holdings == holdings_.cend())
        return;
    // Places come from placeOf and stay valid while their record is in the table; atPlace returns
    // end() for one whose record is gone.
    for (const std::int64_t place : holdings->second.places()) {
        const auto record = resources_.atPlace(place);
        if (record == resources_.cend())
            continue;
        // Checked on the unjournaled record: one held only by this token is erased without ever
        // being journaled for an edit.
        if (!record->second.isHeldOnlyBy(client.token)) {
            // Others hold or wait for it too: the token's grants go, the record stays or goes.
            const auto held = resources_.edit(record);
            held->second.unlockAll(client, wakeList);
            if (!held->second.isUnused())
                continue;
        }
        // Nobody else holds or waits for it: the record goes whole, unchanged.
        resources_.erase(record);
        engineKillPoint(EngineKillPoint::ContainerErase);
    }
    // Every place has been handled, so the token's whole entry goes at once.
    holdings_.erase(holdings);
}

void SharedMultiLockContainer::getHolders(const char* name, std::vector<std::string>& out,
                                          MultiLockTypes type) {
    // Only reads, yet still runs inside a SegmentChange like the calls that write.
    SegmentChange change(segmentHeapOf(resources_));
    if (const SharedMultiLock* record = read(name))
        record->getHolders(out, type);
}

LocksDump SharedMultiLockContainer::dump(bool /*lock*/) {
    LocksDump result;
    SegmentChange change(segmentHeapOf(resources_));
    // Walks the const map, so no record is journaled; the order of entries is the table's own, in
    // no particular order.
    for (const auto& [name, record] : std::as_const(resources_))
        result[nameOf(name)] = record.dump();
    return result;
}

LatchKeepResult SharedMultiLockContainer::getState(const char* name, const ClientInfo& client) {
    CONTAINER_LOG(DEBUG, "Getting state of resource " << name << ". Client: id = " << client.id
                                                      << ", token = " << client.token);
    SegmentChange change(segmentHeapOf(resources_));
    const SharedMultiLock* record = read(name);
    return record == nullptr ? NOT_LOCKED : record->getState(client);
}

LatchKeepResult SharedMultiLockContainer::unlock(const char* name, const ClientInfo& client,
                                                 WakeList& wakeList) {
    CONTAINER_LOG(DEBUG, "Unlocking resource " << name << ". Client: id = " << client.id
                                               << ", token = " << client.token);
    wakeList.clear();
    SegmentChange change(segmentHeapOf(resources_));
    SharedMultiLock* record = find(name);
    if (record == nullptr)
        return NOT_LOCKED;
    // The roles are read before unlockAll changes them, because the detector needs to know which
    // types the token held and which it waited for.
    NonBlockMultiLock::LockRole roles[kMultiLockTypeCount];
    for (int t = 0; t < kMultiLockTypeCount; ++t) {
        roles[t] = record->getLockRole(client, static_cast<MultiLockTypes>(t));
    }
    const LatchKeepResult result = record->unlockAll(client, wakeList);
    if (result == UNLOCKED)
        dropHoldingIfGone(client.token, name);
    for (int t = 0; t < kMultiLockTypeCount; ++t) {
        const auto type = static_cast<MultiLockTypes>(t);
        if (result == UNLOCKED && roles[t] == NonBlockMultiLock::ROLE_HOLDS) {
            detector_.release(name, client.token, type);
        }
        // NOT_LOCKED with a waiting role means the token only waited, so that wait is withdrawn
        // rather than released.
        if (result == NOT_LOCKED && roles[t] == NonBlockMultiLock::ROLE_WAITS) {
            detector_.decline(name, client.token, type);
        }
    }
    eraseIfUnused(name);
    return result;
}

std::size_t SharedMultiLockContainer::resourceCount() {
    // Runs the count inside a SegmentChange too.
    SegmentChange change(segmentHeapOf(resources_));
    return resources_.size();
}
