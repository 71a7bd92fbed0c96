#include "local/sync_executor_client.h"

#include "lm_lib/authorizer/authorizer_shm.h"
#include "lm_lib/config_store.h"
#include "lm_lib/engine_log.h"
#include "lm_lib/exceptions.h"
#include "lm_lib/file_lock.h"
#include "lm_lib/lock_files.h"
#include "lm_lib/name_expansion.h"
#include "lm_lib/non_blocking_lock/shared/shared_multilock_container.h"
#include "lm_lib/segment_room.h"
#include "lm_lib/shared_segment.h"
#include "local/sync_lock_query.h"
#include "local/sync_sleepers_storage.h"
#include "platform/own_files.h"

#include <boost/filesystem/exception.hpp>
#include <boost/interprocess/exceptions.hpp>
#include <boost/make_shared.hpp>

#include <cxxabi.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <unistd.h>

namespace {

// The longest wait for the memory-clear lock file, which is only ever held exclusively for the
// moment of a removal of the segment.
constexpr std::chrono::milliseconds kLockFileWait(5000);

const log4cplus::Logger& logger() {
    static const log4cplus::Logger& kept = keptEngineLogger("executor_client");
    return kept;
}

bool memoryClearOn() {
    return getConfigBool("local.memory_clear", false);
}

std::string segmentName() {
    return getConfigString("shm.name", kDefaultSegmentName);
}

constexpr const char* kContainerName = "SharedLockContainer";
constexpr const char* kSleepersName = "SharedSleepers";
constexpr const char* kAuthorizerName = "SharedAuthorizer";

// The engine's named objects, built with the segment by its maker.
void constructSharedObjects(ShmDefine::Segment& segment) {
    const SharedTypes::VoidAllocator allocator(segment.get_segment_manager());
    segment.construct<SharedMultiLockContainer>(kContainerName)(allocator);
    segment.construct<SyncSleepersStorage>(kSleepersName)(allocator);
    segment.construct<Authorizer::SharedFields>(kAuthorizerName)(allocator);
}

// Maps the segment; what keeps it from being set up (lock folder, segment) is a
// configuration problem of the machine.
boost::shared_ptr<SharedSegment> openSegment(const std::string& name) {
    const unsigned size = getConfigUnsigned("shm.start_size", kDefaultSegmentSize);
    try {
        return boost::make_shared<SharedSegment>(name, size, &constructSharedObjects);
    } catch (const std::exception& e) {
        if (dynamic_cast<const boost::interprocess::interprocess_exception*>(&e) == nullptr &&
            dynamic_cast<const boost::filesystem::filesystem_error*>(&e) == nullptr) {
            throw;
        }
        throw ConfigurationException(
            "Can't open or create shared memory by shm.name : \"" + name +
            "\"; shm.start_size : \"" + std::to_string(size) + "\" (" + e.what() +
            "); check shm.name, shm.start_size and the lock folder shm.flock_dir");
    }
}

// Runs a change of the token registry that may retire a token: the change hands the registry
// a release that gives back the retired token's locks under the registry's lock; their waiters
// are woken after it.
template <typename Change>
auto releasingRetired(SharedMultiLockContainer& container, SyncSleepersStorage& sleepers,
                      Change&& change) {
    std::vector<std::string> wake;
    try {
        auto result = change(releaseUnderRegistryLock(container, wake));
        sleepers.notifyAll(wake);
        return result;
    } catch (...) {
        sleepers.notifyAll(wake);
        throw;
    }
}

std::string makeClientId(const void* client) {
    std::ostringstream id;
    id << ::getpid() << "_" << client;
    return id.str();
}

// Runs a destructor step; a failure is logged, never thrown.
template <typename Step> void containFailure(const char* what, const std::string& id, Step&& step) {
    try {
        step();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(logger(), what << " of client " << id << " failed: " << e.what());
    } catch (...) {
        LOG4CPLUS_ERROR(logger(),
                        what << " of client " << id << " failed with an unknown exception");
    }
}

} // namespace

// ---------------------------------------------------------------- AliveProcessInspector

AliveProcessInspector::AliveProcessInspector() {
    if (!memoryClearOn())
        return;
    const std::string path = getConfigString("local.lock_file", "/tmp/lmlib.lock");
    // This user's alone, so that no other user can hold its lock; created when missing, never
    // truncated or followed through a link.
    std::string refusal;
    const int fd = openOwnLockFile(path, refusal);
    if (fd < 0)
        throw ConfigurationException("Can't create file local.lock_file : \"" + path + "\": " +
                                     refusal + "; set local.lock_file to a file in a folder only " +
                                     platform::own_files::userName(::geteuid()) + " may write");
    lockFile_ = std::make_unique<FileLock>(fd, path);
    // The probe's own open of the very same file: its lock is apart from the hold's.
    const int probe = reopenLockDescriptor(fd);
    if (probe < 0)
        throwSystemError("Cannot open lock file", path, errno);
    probe_ = std::make_unique<FileLock>(probe, path);
}

AliveProcessInspector::~AliveProcessInspector() = default;

AliveProcessInspector& AliveProcessInspector::instance() {
    static AliveProcessInspector* inspector = nullptr;
    static pid_t owner = 0;
    if (inspector == nullptr || owner != ::getpid()) {
        // A forked child gets its own: the inherited one shares the parent's lock.
        inspector = new AliveProcessInspector; // lives as long as the process
        owner = ::getpid();
    }
    return *inspector;
}

void AliveProcessInspector::clientCreated() {
    if (!lockFile_)
        return;
    if (clientCount_ == 0 && !lockFile_->lock_sharable_within(kLockFileWait)) {
        const std::string holders = lockHolders(lockFile_->descriptor());
        throw LatchKeepException(
            "The lock file local.lock_file : \"" + lockFile_->path() + "\" is held by " +
            (holders.empty() ? std::string("another process") : holders) + " for more than " +
            std::to_string(kLockFileWait.count() / 1000) +
            " seconds: end that process, or set local.lock_file to a file that only " +
            platform::own_files::userName(::geteuid()) + " may open");
    }
    ++clientCount_;
}

void AliveProcessInspector::clientDestroyed(const std::string& segment) {
    if (!lockFile_ || clientCount_ == 0)
        return;
    if (--clientCount_ == 0)
        lockFile_->unlock();
    // Granted only when no process with the setting on has a client left. Tried on a
    // descriptor of its own: a refused conversion of the shared hold to exclusive would
    // drop that hold.
    if (probe_->try_lock()) {
        removeSegmentIfUnused(segment);
        probe_->unlock();
    }
}

// ---------------------------------------------------------------- SyncExecutorClient

SyncExecutorClient::SyncExecutorClient(AliveProcessInspector& inspector)
    : inspector_(inspector), creator_(::getpid()) {
    if (memoryClearOn()) {
        inspector_.clientCreated();
        countedForMemoryClear_ = true;
    }
    LOG4CPLUS_TRACE(logger(), "SyncExecutorClient constructor called");
    try {
        segmentName_ = segmentName();
        segment_ = openSegment(segmentName_);
        const std::string id = makeClientId(this);
        ShmDefine::Segment& segment = segment_->segment();
        const SharedTypes::VoidAllocator allocator(segment.get_segment_manager());
        container_ = segment.find_or_construct<SharedMultiLockContainer>(kContainerName)(allocator);
        sleepers_ = segment.find_or_construct<SyncSleepersStorage>(kSleepersName)(allocator);
        authorizer_ = boost::make_shared<Authorizer>(segment, kAuthorizerName);
        sweep_ = std::make_unique<DeadClientSweep>(authorizer_, container_, sleepers_);
        sweep_->runIfDue();
        // A gone client of this id may leave a token to retire.
        const std::string token = changeRegistry(
            [&](const auto& release) { return authorizer_->registerClient(id.c_str(), release); });
        clientInfo_ = boost::make_shared<ClientInfo>(ClientInfo{id, token, 0});
    } catch (...) {
        if (countedForMemoryClear_)
            inspector_.clientDestroyed(segmentName());
        throw;
    }
    LOG4CPLUS_DEBUG(logger(),
                    "New client: id = " << clientInfo_->id << " token = " << clientInfo_->token);
}

SyncExecutorClient::~SyncExecutorClient() {
    if (creator_ != ::getpid())
        return; // a forked child's copy: the parent's client, not ours
    containFailure("The destruction", clientInfo_->id, [this] { destroy(); });
}

void SyncExecutorClient::destroy() {
    LOG4CPLUS_TRACE(logger(), "SyncExecutorClient destructor called. Id = "
                                  << clientInfo_->id << " token = " << clientInfo_->token);
    containFailure("Unregistering", clientInfo_->id, [this] {
        releasingRetired(*container_, *sleepers_, [this](const auto& release) {
            return authorizer_->deleteClient(clientInfo_->id.c_str(), true, release);
        });
    });
    if (countedForMemoryClear_) {
        containFailure("The memory-clear accounting", clientInfo_->id,
                       [this] { inspector_.clientDestroyed(segmentName()); });
    }
}

void SyncExecutorClient::refuseInForkedChild() const {
    if (creator_ == ::getpid())
        return;
    throw LatchKeepException("This LatchKeepClient was made by process " +
                             std::to_string(creator_) +
                             "; a forked process must create its own client");
}

void SyncExecutorClient::releaseLocksOf(const std::string& token) {
    releaseTokenLocks(*container_, *sleepers_, clientInfo_->id, token);
}

LockQueryPtr SyncExecutorClient::getLockQuery(const LockRequestSet& requests,
                                              std::int32_t options) {
    refuseInForkedChild();
    // Before anything is expanded or locked: a name of request data may expand manyfold.
    checkExpansion(requests, options, segment_->segment().get_size());
    const LockRequestSet expanded = expandRequests(requests, options);
    for (const auto& request : expanded)
        checkResourceName(request.first); // before anything is locked
    return boost::make_shared<SyncLockQuery>(expanded, clientInfo_, container_, sleepers_,
                                             authorizer_, segment_, segmentName_);
}

void SyncExecutorClient::unlockAll() {
    refuseInForkedChild();
    reportingFullSegment(segmentName_, segment_->objectName(),
                         [this] { releaseLocksOf(clientInfo_->token); });
}

template <typename Change> std::string SyncExecutorClient::changeRegistry(Change&& change) {
    return reportingFullSegment(segmentName_, segment_->objectName(), [&] {
        return retryWhenSegmentFull(
            sweep_->roomMaker(), [&] { return releasingRetired(*container_, *sleepers_, change); });
    });
}

std::string SyncExecutorClient::createToken() {
    refuseInForkedChild();
    bool retired = false;
    clientInfo_->token = changeRegistry([&](const auto& release) {
        return authorizer_->createToken(clientInfo_->id.c_str(), &retired, release);
    });
    return clientInfo_->token;
}

void SyncExecutorClient::setToken(const std::string& token) {
    refuseInForkedChild();
    bool retired = false;
    clientInfo_->token = changeRegistry([&](const auto& release) {
        return authorizer_->setToken(clientInfo_->id.c_str(), token, &retired, release);
    });
}

std::string SyncExecutorClient::getToken() {
    refuseInForkedChild();
    return clientInfo_->token;
}

ClientsDump SyncExecutorClient::clientsDump(bool lock) {
    refuseInForkedChild();
    return authorizer_->clientsDump(lock);
}

LocksDump SyncExecutorClient::locksDump(bool lock) {
    refuseInForkedChild();
    return container_->dump(lock);
}

std::uint32_t SyncExecutorClient::getSizeUsedSharedMemory() {
    refuseInForkedChild();
    return segment_->usedBytes();
}

// ---------------------------------------------------------------- factory

LatchKeepClientPtr createLatchKeepClient() {
    ConfigStore::load();
    AliveProcessInspector& inspector = AliveProcessInspector::instance();
    initLogging(ConfigStore::defaultConfigPath());
    return boost::make_shared<SyncExecutorClient>(inspector);
}
