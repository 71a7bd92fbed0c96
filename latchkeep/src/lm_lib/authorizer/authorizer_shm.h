#pragma once
// The machine-wide token registry. Locks belong to tokens (random UUIDs); every client of
// every process is registered under its client id ("<pid>_<address>") with the token it
// holds, and several clients may share one token. The tables live in the segment as the
// named object "SharedAuthorizer"; each client has its own Authorizer, which holds its
// handle on "authorizer.lock" (exclusive around every operation that reads or changes the
// tables) and its token generator.
//
// A client's process is recorded with its start time, so a holder whose process id was
// taken over by another process counts as dead. The clients of ended processes are retired
// by whoever meets them: a waiter that checks the holders of its resource (checkToken), or a
// sweep over all clients (retireDeadClients), at most once per interval across the machine
// (claimSweep) and whenever the segment is full.

#include "lm_lib/file_lock.h"
#include "lm_lib/non_blocking_lock/shared/shared_types.h"
#include "lm_lib/segment_object.h"
#include "lm_lib/shm_define.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class Authorizer {
public:
    using Token = boost::uuids::uuid;

    // The per-token spin lock word; retired tokens have `valid` false.
    struct SharedMutex {
        std::atomic<bool> valid{true};
        std::atomic<std::uint32_t> locked{0};
        std::atomic<std::uint32_t> references{1};
    };

    struct ClientRecord {
        Token token;
        std::uint64_t processStart; // start time of the client's process, 0 when unknown
    };

    struct SharedFields {
        SharedTypes::HashMap<SharedTypes::String, ClientRecord> clientTokens;
        SharedTypes::HashMap<Token, SegmentPtr<SharedMutex>> tokenMutexes;
        SharedTypes::HashMap<Token, std::uint32_t> tokenHolders; // token -> its clients
        SharedTypes::HashMap<Token, std::int64_t> tokenTimes;    // local time, microseconds
        std::atomic<std::int64_t> lastSweep{0};                  // steady clock, nanoseconds

        explicit SharedFields(const SharedTypes::VoidAllocator& allocator);
    };

    Authorizer(ShmDefine::Segment& segment, const char* objectName);
    Authorizer(const Authorizer&) = delete;
    Authorizer& operator=(const Authorizer&) = delete;

    // Gives back every lock of a token no living client holds any more (clientId: the retired
    // client that held it last, or empty when it had no holder). Called with the registry's lock
    // held, so that no client can take the token (setToken) before its locks are gone.
    using ReleaseTokenLocks =
        std::function<void(const std::string& clientId, const std::string& tokenText)>;

    // Registers the client with a fresh token. An id that is still registered belongs to a
    // client that is gone (its process id was reused): that registration is removed first,
    // and when its token lost its last holder `release` gives back its locks. A full segment
    // leaves no part of the new registration.
    std::string registerClient(const char* clientId, const ReleaseTokenLocks& release = {});
    // A fresh token for the client; tokenDeleted = its old token lost its last holder, and then
    // `release` gives back its locks. Like setToken, it changes nothing when the segment is
    // full.
    std::string createToken(const char* clientId, bool* tokenDeleted,
                            const ReleaseTokenLocks& release = {});
    // Makes the client hold the token of `tokenText` (a token nobody holds comes into being);
    // tokenDeleted and `release` as for createToken.
    std::string setToken(const char* clientId, const std::string& tokenText, bool* tokenDeleted,
                         const ReleaseTokenLocks& release = {});
    // Unregisters the client; true when it was the last holder of its token (now retired, and
    // its locks given back by `release`).
    bool deleteClient(const char* clientId, bool lock, const ReleaseTokenLocks& release = {});
    // True when a holder of the token runs; holders found dead are unregistered, and when none
    // runs, `release` (if given) gives back the token's locks before the registry is unlocked.
    bool checkToken(const char* tokenText, const ReleaseTokenLocks& release = {});
    std::map<std::string, std::string> clientsDump(bool lock);
    // Unregisters every client whose process has ended; `release` gives back the locks of each
    // token that lost its last holder with them, before the registry is unlocked.
    void retireDeadClients(const ReleaseTokenLocks& release);
    // True for the one caller that may sweep now: no sweep of the machine was claimed within
    // `interval`.
    bool claimSweep(std::chrono::nanoseconds interval);
    bool checkTokenTTL(const std::string& tokenText);
    bool lockToken(std::string tokenText);
    bool unlockToken(std::string tokenText);

    // The token text of a registered client (read under the lock).
    std::string tokenOf(const char* clientId);

    static int pidFromClientId(const char* clientId);
    static std::string tokenText(const Token& token);

private:
    const Token& findUid(const SharedTypes::String& clientId) const;
    const Token& findUid(const char* clientId) const;
    SegmentPtr<SharedMutex> findToken(const std::string& tokenText);
    void removeTokenMutex(const Token& token);
    Token freshToken();
    std::uint32_t holderCount(const Token& token) const;
    void dropHolder(const Token& token);
    void addTokenMutex(const Token& token);
    void addHolderRecords(const Token& token, bool comesIntoBeing);
    bool deleteClientLocked(const char* clientId);
    static bool isClientAlive(const std::string& clientId, const ClientRecord& record);
    std::int64_t now() const;
    SegmentHeap& heap() { return ShmDefine::heapOf(manager_); }

    ShmDefine::SegmentManager* manager_;
    SharedFields* fields_;
    FileLock fileLock_;
    boost::uuids::random_generator_mt19937 uuidGenerator_;
    boost::uuids::string_generator uuidParser_;
    std::chrono::milliseconds maxTokenTtl_;
};
