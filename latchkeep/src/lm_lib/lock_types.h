#pragma once
// The vocabulary the lock engine shares with the PHP binding: lock types, results, query
// options, request sets, client identity and dumps. The numbers are published to PHP
// scripts as class constants and must never change.

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The mode in which a token asks for or holds a resource.
enum MultiLockTypes : std::uint32_t {
    CONCURRENT_READ = 0,
    CONCURRENT_WRITE = 1,
    PROTECTED_READ = 2,
    EXCLUSIVE = 3,
};

inline constexpr int kMultiLockTypeCount = 4;

// "concurrent read", "concurrent write", "protected read", "exclusive"; "undefined" otherwise.
const char* multiLockTypeName(MultiLockTypes type);

// The result of a lock operation. Note the order: 7 is NOT_LOCKED, 8 is DEADLOCK.
enum LatchKeepResult : std::uint32_t {
    AVAILABLE = 0,
    LOCKED_ON_READ = 1,
    LOCKED_ON_WRITE = 2,
    LOCKED = 3,
    ALREADY_LOCKED = 4,
    CANNOT_LOCK = 5,
    UNLOCKED = 6,
    NOT_LOCKED = 7,
    DEADLOCK = 8,
    INVALID_QUERY = 9,
};

// Option bits of LatchKeepClientInterface::getLockQuery; other bits are ignored.
enum LockQueryOptions : std::int32_t {
    HIERARCHY = 1, // every '/'-separated name also locks its ancestors
    MASK = 2,      // every name with '.' parts also locks its mask names
};

// One pair per requested lock, ordered by name (byte-wise), then by type.
using LockRequest = std::pair<std::string, MultiLockTypes>;
using LockRequestSet = std::set<LockRequest>;

// Identity of one lock client, shared by the client and its queries.
// The id is "<pid>_<address of the client object>"; the part before the first '_' is the
// process id that the token registry tests for liveness.
struct ClientInfo {
    std::string id;
    std::string token;
    std::int32_t reserved = 0; // 0 in every record this system makes
};
using ClientInfoPtr = boost::shared_ptr<ClientInfo>;

// Client id -> text of the client's token, one entry per registered client of the machine.
using ClientsDump = std::map<std::string, std::string>;

// The state of one resource: counters by name ("read", "write", "CR", "CW"), the same
// counters per holding token, and the ids of the waiting clients.
struct ResourceDump {
    std::map<std::string, std::int32_t> state;
    std::map<std::string, std::map<std::string, std::int32_t>> owners;
    std::vector<std::string> awaiting;
};

// Resource name -> its record, one entry per resource in the shared container.
using LocksDump = std::map<std::string, ResourceDump>;
