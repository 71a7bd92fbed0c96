#pragma once
// How the PHP binding drives the engine: a client per PHP LatchKeepClient object, a query per
// prepared set of lock requests. Both are held by boost::shared_ptr; a query must not be
// used after the client that made it has been destroyed.

#include "lm_lib/lock_types.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

class LockQueryInterface {
public:
    // Locks every pair of the query, waiting while any is held by others.
    virtual LatchKeepResult lock(const std::string& comment) = 0;
    // One attempt without waiting; on failure the pairs it had locked are released again.
    virtual LatchKeepResult tryLock(const std::string& comment) = 0;
    // Releases the pairs of the query and wakes the waiters of the released resources.
    virtual LatchKeepResult unlock() = 0;
    virtual ~LockQueryInterface() = default;
};
using LockQueryPtr = boost::shared_ptr<LockQueryInterface>;

class LatchKeepClientInterface {
public:
    // A new query over a copy of the requests, expanded by the option bits (HIERARCHY, MASK).
    virtual LockQueryPtr getLockQuery(const LockRequestSet& requests, std::int32_t options) = 0;
    // Releases every lock of the client's token and wakes the waiters.
    virtual void unlockAll() = 0;
    // Makes the client hold the token given by its text instead of its own.
    virtual void setToken(const std::string& token) = 0;
    virtual std::string getToken() = 0;
    // Gives the client a new token and returns its text.
    virtual std::string createToken() = 0;
    // All registered clients of the machine; lock = read under the registry's lock.
    virtual ClientsDump clientsDump(bool lock) = 0;
    // All resources with holders and waiters; lock = read under the container's lock.
    virtual LocksDump locksDump(bool lock) = 0;
    // Bytes of the shared segment in use: its size minus its free bytes.
    virtual std::uint32_t getSizeUsedSharedMemory() = 0;
    // Unregisters the client and releases what it holds.
    virtual ~LatchKeepClientInterface() = default;
};
using LatchKeepClientPtr = boost::shared_ptr<LatchKeepClientInterface>;

// Loads the configuration, starts logging, maps the machine's segment and registers a new
// client with a new token. Throws ConfigurationException when the set-up fails.
LatchKeepClientPtr createLatchKeepClient();

// Removes the machine's shared-memory segment (named by shm.name) when no process maps it;
// a segment in use stays untouched. Reports no failure.
void clearSharedMemory();
