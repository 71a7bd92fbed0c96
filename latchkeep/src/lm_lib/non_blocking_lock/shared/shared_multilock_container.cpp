#include "lm_lib/non_blocking_lock/shared/shared_multilock_container.h"

#include "lm_lib/engine_kill_point.h"
#include "lm_lib/engine_log.h"
#include "lm_lib/lock_files.h"

#include <string_view>

namespace {

log4cplus::Logger logger() {
    return engineLogger("multilock_container");
}

#define CONTAINER_LOG(level, text)                                                                 \
    LOG4CPLUS_##level(logger(), "[SharedMultiLockContainer] " << text)

std::string nameOf(const SharedTypes::String& name) {
    return std::string(name.data(), name.size());
}

} // namespace

SharedMultiLockContainer::SharedMultiLockContainer(const SharedTypes::VoidAllocator& allocator)
    : resources_(allocator), detector_(allocator) {
    CONTAINER_LOG(DEBUG, "Creating new multilock container");
}

SharedMultiLock* SharedMultiLockContainer::find(const char* name) {
    auto found = resources_.find(std::string_view(name));
    return found == resources_.end() ? nullptr : &found->second;
}

void SharedMultiLockContainer::eraseIfUnused(const char* name) {
    auto found = resources_.find(std::string_view(name));
    if (found != resources_.end() && found->second.isUnused()) {
        CONTAINER_LOG(DEBUG, "Empty resource " << name << ". Erasing.");
        resources_.erase(found);
        engineKillPoint(EngineKillPoint::ContainerErase);
    }
}

LatchKeepResult SharedMultiLockContainer::lock(const char* name, const ClientInfo& client,
                                               MultiLockTypes type, bool tryOnly) {
    checkResourceName(name); // a bad name gets no record
    SegmentChange change(segmentHeapOf(resources_));
    SharedMultiLock* record = find(name);
    if (record == nullptr) {
        CONTAINER_LOG(DEBUG, "Not found resource " << name << ". Creating");
        const SharedTypes::VoidAllocator allocator(resources_.get_allocator());
        record = &resources_.try_emplace(SharedTypes::makeString(name, allocator), allocator)
                      .first->second;
        engineKillPoint(EngineKillPoint::ContainerInsert);
    }
    LatchKeepResult result = CANNOT_LOCK;
    try {
        detector_.request(name, client.token, type, "", false);
        result = record->lock(client, type, tryOnly);
    } catch (...) {
        // A record made for a failed call goes again (a reported deadlock keeps its request
        // edge for the caller to settle).
        eraseIfUnused(name);
        throw;
    }
    if (result == LOCKED) {
        detector_.acquire(name, client.token, type);
        return result;
    }
    if (tryOnly)
        detector_.decline(name, client.token, type); // a refused try waits for nothing
    eraseIfUnused(name);
    return result;
}

LatchKeepResult SharedMultiLockContainer::unlockByType(const char* name, const ClientInfo& client,
                                                       MultiLockTypes type, WakeList& wakeList) {
    wakeList.clear();
    SegmentChange change(segmentHeapOf(resources_));
    SharedMultiLock* record = find(name);
    if (record == nullptr)
        return NOT_LOCKED;
    const LatchKeepResult result = record->unlockByType(client, type, wakeList);
    if (result == UNLOCKED)
        detector_.release(name, client.token, type);
    eraseIfUnused(name);
    return result;
}

void SharedMultiLockContainer::unlockAllByToken(const ClientInfo& client, WakeList& wakeList) {
    CONTAINER_LOG(INFO, "Unlock all by token. Client: id = " << client.id
                                                             << ", token = " << client.token);
    wakeList.clear();
    SegmentChange change(segmentHeapOf(resources_));
    detector_.forgetToken(client.token);
    for (auto record = resources_.cbegin(); record != resources_.cend();) {
        if (!record->second.isHeldBy(client.token)) {
            ++record;
            continue;
        }
        const auto held = resources_.edit(record);
        held->second.unlockAll(client, wakeList);
        if (held->second.isUnused()) {
            record = resources_.erase(held);
            engineKillPoint(EngineKillPoint::ContainerErase);
        } else {
            ++record;
        }
    }
}

void SharedMultiLockContainer::getHolders(const char* name, std::vector<std::string>& out,
                                          MultiLockTypes type) {
    SegmentChange change(segmentHeapOf(resources_));
    if (const SharedMultiLock* record = find(name))
        record->getHolders(out, type);
}

LocksDump SharedMultiLockContainer::dump(bool /*lock*/) {
    LocksDump result;
    SegmentChange change(segmentHeapOf(resources_));
    for (const auto& [name, record] : resources_)
        result[nameOf(name)] = record.dump();
    return result;
}

LatchKeepResult SharedMultiLockContainer::getState(const char* name, const ClientInfo& client) {
    CONTAINER_LOG(DEBUG, "Getting state of resource " << name << ". Client: id = " << client.id
                                                      << ", token = " << client.token);
    SegmentChange change(segmentHeapOf(resources_));
    const SharedMultiLock* record = find(name);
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
    NonBlockMultiLock::LockRole roles[kMultiLockTypeCount];
    for (int t = 0; t < kMultiLockTypeCount; ++t) {
        roles[t] = record->getLockRole(client, static_cast<MultiLockTypes>(t));
    }
    const LatchKeepResult result = record->unlockAll(client, wakeList);
    for (int t = 0; t < kMultiLockTypeCount; ++t) {
        const auto type = static_cast<MultiLockTypes>(t);
        if (result == UNLOCKED && roles[t] == NonBlockMultiLock::ROLE_HOLDS) {
            detector_.release(name, client.token, type);
        }
        if (result == NOT_LOCKED && roles[t] == NonBlockMultiLock::ROLE_WAITS) {
            detector_.decline(name, client.token, type);
        }
    }
    eraseIfUnused(name);
    return result;
}

std::size_t SharedMultiLockContainer::resourceCount() {
    SegmentChange change(segmentHeapOf(resources_));
    return resources_.size();
}
