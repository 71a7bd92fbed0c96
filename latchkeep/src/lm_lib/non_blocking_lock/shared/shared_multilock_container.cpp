#include "lm_lib/non_blocking_lock/shared/shared_multilock_container.h"

#include "lm_lib/engine_log.h"
#include "lm_lib/lock_files.h"
#include "lm_lib/non_blocking_lock/shared/container_lock.h"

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

SharedMultiLock* SharedMultiLockContainer::findOrCreate(const char* name,
                                                        ContainerLock& containerLock) {
    CONTAINER_LOG(DEBUG, "Find or create resource " << name);
    auto found = resources_.find(std::string_view(name));
    if (found != resources_.end()) {
        CONTAINER_LOG(DEBUG, "Found resource " << name);
        return &found->second;
    }
    CONTAINER_LOG(DEBUG, "Not found resource " << name << ". Start creating");
    containerLock.unlock();
    containerLock.lock();
    found = resources_.find(std::string_view(name));
    if (found == resources_.end()) {
        const SharedTypes::VoidAllocator allocator(resources_.get_allocator());
        found = resources_.try_emplace(SharedTypes::makeString(name, allocator), allocator).first;
    }
    return &found->second;
}

LatchKeepResult SharedMultiLockContainer::lock(const char* name, const ClientInfo& client,
                                               MultiLockTypes type, bool tryOnly) {
    const std::string lockFile = resourceLockFileLocation(name); // a bad name gets no record
    ContainerLock containerLock;
    containerLock.lock_sharable();
    SharedMultiLock* record = findOrCreate(name, containerLock);
    LatchKeepResult result = CANNOT_LOCK;
    try {
        detector_.request(name, client.token, type, "", false);
        try {
            result = record->lock(client, lockFile, type, tryOnly);
        } catch (...) {
            detector_.decline(name, client.token, type); // the request never reached the record
            throw;
        }
    } catch (...) {
        // A record made for a failed call goes again (a reported deadlock keeps its request
        // edge for the caller to settle).
        containerLock.unlock();
        eraseAfterFailure(name, containerLock);
        throw;
    }
    if (result == LOCKED) {
        detector_.acquire(name, client.token, type);
    } else if (tryOnly) {
        detector_.decline(name, client.token, type); // a refused try waits for nothing
    }
    return result; // the container lock ends with the scope
}

LatchKeepResult SharedMultiLockContainer::unlockByType(const char* name, const ClientInfo& client,
                                                       MultiLockTypes type, WakeList& wakeList) {
    wakeList.clear();
    ContainerLock containerLock;
    containerLock.lock_sharable();
    SharedMultiLock* record = findOrCreate(name, containerLock);
    const LatchKeepResult result =
        record->unlockByType(client, resourceLockFileLocation(name), type, wakeList);
    if (result == UNLOCKED)
        detector_.release(name, client.token, type);
    containerLock.unlock();
    erase(name, containerLock);
    return result;
}

void SharedMultiLockContainer::erase(const char* name, ContainerLock& containerLock) {
    CONTAINER_LOG(TRACE, "Erase resource " << name);
    containerLock.lock();
    auto found = resources_.find(std::string_view(name));
    if (found == resources_.end()) {
        CONTAINER_LOG(DEBUG, "Not found resource " << name << ". Can't erase.");
    } else {
        CONTAINER_LOG(DEBUG, "Found resource " << name << ". Try erase.");
        if (found->second.isUnused()) {
            CONTAINER_LOG(DEBUG, "Empty resource " << name << ". Erasing.");
            resources_.erase(found);
        }
    }
    removeResourceLockFile(name);
    containerLock.unlock();
}

void SharedMultiLockContainer::eraseAfterFailure(const char* name,
                                                 ContainerLock& containerLock) noexcept {
    try {
        erase(name, containerLock);
    } catch (const std::exception& e) {
        CONTAINER_LOG(ERROR, "Cannot erase the unused resource " << name << ": " << e.what());
    }
}

void SharedMultiLockContainer::unlockAllByToken(const ClientInfo& client, WakeList& wakeList) {
    CONTAINER_LOG(INFO, "Unlock all by token. Client: id = " << client.id
                                                             << ", token = " << client.token);
    wakeList.clear();
    ContainerLock containerLock;
    containerLock.lock();
    detector_.forgetToken(client.token);
    for (auto record = resources_.begin(); record != resources_.end();) {
        const std::string name = nameOf(record->first);
        record->second.unlockAll(client, wakeList); // no record changes under the exclusive lock
        if (record->second.isUnused()) {
            record = resources_.erase(record);
            removeResourceLockFile(name.c_str());
        } else {
            ++record;
        }
    }
}

void SharedMultiLockContainer::getHolders(const char* name, std::vector<std::string>& out,
                                          MultiLockTypes type) {
    ContainerLock containerLock;
    containerLock.lock_sharable();
    auto found = resources_.find(std::string_view(name));
    if (found == resources_.end())
        return; // nobody holds a resource without a record
    found->second.getHolders(out, type, resourceLockFileLocation(name));
}

LocksDump SharedMultiLockContainer::dump(bool lock) {
    LocksDump result;
    ContainerLock containerLock;
    if (lock) {
        containerLock.lock(); // no record changes while the walk runs
        for (const auto& [name, record] : resources_)
            result[nameOf(name)] = record.dump();
    } else {
        containerLock.lock_sharable(); // the table stays; each record is read under its lock
        for (const auto& [name, record] : resources_) {
            const std::string text = nameOf(name);
            try {
                result[text] = record.dump(resourceLockFileLocation(text.c_str()));
            } catch (const std::exception& e) {
                // One unreadable record must not hide the others.
                CONTAINER_LOG(ERROR, "Cannot read resource " << text << ": " << e.what());
            }
        }
    }
    return result;
}

LatchKeepResult SharedMultiLockContainer::getState(const char* name, const ClientInfo& client) {
    CONTAINER_LOG(DEBUG, "Getting state of resource " << name << ". Client: id = " << client.id
                                                      << ", token = " << client.token);
    ContainerLock containerLock;
    containerLock.lock_sharable();
    SharedMultiLock* record = findOrCreate(name, containerLock);
    return record->getState(client, resourceLockFileLocation(name));
}

LatchKeepResult SharedMultiLockContainer::unlock(const char* name, const ClientInfo& client,
                                                 WakeList& wakeList) {
    CONTAINER_LOG(DEBUG, "Unlocking resource " << name << ". Client: id = " << client.id
                                               << ", token = " << client.token);
    wakeList.clear();
    ContainerLock containerLock;
    containerLock.lock_sharable();
    SharedMultiLock* record = findOrCreate(name, containerLock);
    NonBlockMultiLock::LockRole roles[kMultiLockTypeCount];
    for (int t = 0; t < kMultiLockTypeCount; ++t)
        roles[t] = record->getLockRole(client, static_cast<MultiLockTypes>(t));
    const LatchKeepResult result =
        record->unlockAll(client, resourceLockFileLocation(name), wakeList);
    for (int t = 0; t < kMultiLockTypeCount; ++t) {
        const auto type = static_cast<MultiLockTypes>(t);
        if (result == UNLOCKED && roles[t] == NonBlockMultiLock::ROLE_HOLDS)
            detector_.release(name, client.token, type);
        if (result == NOT_LOCKED && roles[t] == NonBlockMultiLock::ROLE_WAITS)
            detector_.decline(name, client.token, type);
    }
    containerLock.unlock();
    erase(name, containerLock);
    return result;
}
