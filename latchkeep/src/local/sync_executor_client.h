#pragma once
// The lock client: one per PHP LatchKeepClient object. It maps the machine's segment,
// finds or creates the container, the sleepers storage and the token registry in it,
// registers itself under "<pid>_<address>" and receives a token. Its destructor
// unregisters it and, as the token's last holder, releases the token's locks; it never
// throws. A client used in a process other than the one that made it (a forked child) is
// inert: its operations refuse and its destructor leaves the shared state alone. A call that
// finds the segment full, even after the sweep of ended clients, fails with a LatchKeepException
// naming the segment and shm.start_size.

#include "lm_lib/interfaces.h"
#include "local/dead_client_sweep.h"

#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>
#include <sys/types.h>

class Authorizer;
class FileLock;
class SharedMultiLockContainer;
class SharedSegment;
class SyncSleepersStorage;

// The process's share in the memory-clear accounting (local.memory_clear): a shared lock on
// the file named by local.lock_file while the process has clients. The file is the user's alone
// (openOwnLockFile), so that no other user can hold its lock.
class AliveProcessInspector {
public:
    // Reads the configuration; ConfigurationException naming the file or its folder when the file
    // cannot be made or is refused.
    AliveProcessInspector();
    ~AliveProcessInspector();
    AliveProcessInspector(const AliveProcessInspector&) = delete;
    AliveProcessInspector& operator=(const AliveProcessInspector&) = delete;

    // Takes the process's shared hold with its first client, waiting 5 seconds at most: then
    // LatchKeepException naming the processes that hold the file.
    void clientCreated();
    // Leaves the accounting and, when no process of the machine has a client left, removes
    // the segment named `segmentName` if nobody maps it.
    void clientDestroyed(const std::string& segmentName);

    // The process's inspector, built on first use (and again in a forked child).
    static AliveProcessInspector& instance();

private:
    std::unique_ptr<FileLock> lockFile_; // shared while the process has clients
    std::unique_ptr<FileLock> probe_;    // the exclusive try of the last client's end
    int clientCount_ = 0;
};

class SyncExecutorClient : public LatchKeepClientInterface {
public:
    explicit SyncExecutorClient(AliveProcessInspector& inspector);
    ~SyncExecutorClient() override;

    LockQueryPtr getLockQuery(const LockRequestSet& requests, std::int32_t options) override;
    void unlockAll() override;
    void setToken(const std::string& token) override;
    std::string getToken() override;
    std::string createToken() override;
    ClientsDump clientsDump(bool lock) override;
    LocksDump locksDump(bool lock) override;
    std::uint32_t getSizeUsedSharedMemory() override;

    const std::string& id() const { return clientInfo_->id; }

private:
    void releaseLocksOf(const std::string& token);
    void refuseInForkedChild() const;
    void destroy();
    // Runs a change of the token registry: retried after a sweep when it finds the segment full,
    // a full segment then reported; retired tokens' locks released and their waiters woken.
    template <typename Change> std::string changeRegistry(Change&& change);

    boost::shared_ptr<Authorizer> authorizer_;
    SharedMultiLockContainer* container_ = nullptr;
    ClientInfoPtr clientInfo_;
    SyncSleepersStorage* sleepers_ = nullptr;
    boost::shared_ptr<SharedSegment> segment_;
    std::string segmentName_; // shm.name when the client was made
    std::unique_ptr<DeadClientSweep> sweep_;
    AliveProcessInspector& inspector_;
    bool countedForMemoryClear_ = false;
    pid_t creator_;
};
