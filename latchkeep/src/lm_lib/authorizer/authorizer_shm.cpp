/*
 * Keeps, in a shared memory segment used by several processes, a table from client id to token and
 * start time, and per token a mutex, a holder count and a last-use time. Each change runs under an
 * exclusive file lock and inside a SegmentChange on the segment's heap. guarded() logs failures
 * and throws them on. A token's records are allocated before a client is moved onto it, and losing
 * a token's last holder removes its mutex and time and calls the release callback. checkToken and
 * retireDeadClients read the holders in one transaction, test their processes outside it, then
 * delete the dead ones.
 */
#include "lm_lib/authorizer/authorizer_shm.h"

#include "lm_lib/authorizer/process_liveness.h"
#include "lm_lib/config_store.h"
#include "lm_lib/engine_kill_point.h"
#include "lm_lib/engine_log.h"
#include "lm_lib/exceptions.h"
#include "lm_lib/lock_files.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <cxxabi.h>

#include <optional>
#include <sched.h>
#include <sstream>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The logger reference is fetched once and kept in a function-local static.
const log4cplus::Logger& logger() {
    static const log4cplus::Logger& kept = keptEngineLogger("authorizer");
    return kept;
}

// Runs an operation that changes the tables: an unknown client is logged as an error, any
// other failure as fatal, and both are thrown on (the file lock is released by then).
template <typename Operation>
auto guarded(const std::string& call, Operation&& operation) -> decltype(operation()) {
    try {
        return operation();
    } catch (const UnknownClientIdException& e) {
        LOG4CPLUS_ERROR(logger(), "[Authorizer] Exception \"" << e.what() << "\" during " << call);
        throw;
    } catch (const NoSuchTokenException&) {
        throw;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        LOG4CPLUS_FATAL(logger(), "[Authorizer] Unknown exception during " << call);
        throw;
    }
}

// Lookups go through a string_view of the id, so no string has to be built in the segment just to
// search.
std::string_view view(const char* text) {
    return std::string_view(text);
}

} // namespace

Authorizer::SharedFields::SharedFields(const SharedTypes::VoidAllocator& allocator)
    : clientTokens(allocator), tokenMutexes(allocator), tokenHolders(allocator),
      tokenTimes(allocator) {}

// find_or_construct lets the first process build the shared fields under objectName, while later
// processes attach to the same object. A TTL of 0 turns the age check off.
Authorizer::Authorizer(ShmDefine::Segment& segment, const char* objectName)
    : manager_(segment.get_segment_manager()),
      fields_(segment.find_or_construct<SharedFields>(objectName)(
          SharedTypes::VoidAllocator(manager_))),
      fileLock_(lockFilePath("authorizer.lock")), maxTokenTtl_(0) {
    ConfigStore::load();
    maxTokenTtl_ = std::chrono::milliseconds(getConfigInt("authorizer.max_token_ttl", 0));
}

std::string Authorizer::tokenText(const Token& token) {
    return boost::uuids::to_string(token);
}

// The pid is the text before the first underscore: "1234_x" gives 1234, while "x_1" fails to parse
// and gives 0.
int Authorizer::pidFromClientId(const char* clientId) {
    const std::string id(clientId);
    std::istringstream stream(id.substr(0, id.find('_')));
    int pid = 0;
    stream >> pid;
    return stream.fail() ? 0 : pid;
}

// Microseconds since 1970 in local time, but from a second clock, so stamps move in steps of
// 1000000.
std::int64_t Authorizer::now() const {
    using namespace boost::posix_time;
    static const ptime epoch(boost::gregorian::date(1970, 1, 1));
    return (second_clock::local_time() - epoch).total_microseconds();
}

// The returned reference points into the shared map and lives only as long as that entry, so
// callers copy it into a Token before erasing anything.
const Authorizer::Token& Authorizer::findUid(const char* clientId) const {
    auto found = fields_->clientTokens.find(view(clientId));
    if (found == fields_->clientTokens.end()) {
        LOG4CPLUS_ERROR(logger(), "[Authorizer] Attempt to find not registered client "
                                      << clientId << " in authorizer");
        throw UnknownClientIdException(std::string("Not registered client ") + clientId);
    }
    return found->second.token;
}

// A new uuid that already has holders is drawn again, so a fresh token never joins clients already
// on it.
Authorizer::Token Authorizer::freshToken() {
    Token token = uuidGenerator_();
    while (holderCount(token) > 0)
        token = uuidGenerator_();
    return token;
}

std::uint32_t Authorizer::holderCount(const Token& token) const {
    const auto found = std::as_const(fields_->tokenHolders).find(token);
    return found == fields_->tokenHolders.cend() ? 0 : found->second;
}

// The count is decremented and the entry erased at zero; a token with no entry is left alone.
void Authorizer::dropHolder(const Token& token) {
    auto found = fields_->tokenHolders.find(token);
    if (found != fields_->tokenHolders.end() && --found->second == 0)
        fields_->tokenHolders.erase(found);
}

// If the map insert throws, for instance on a full segment, the mutex's reference is dropped so it
// is not left unowned in the segment.
void Authorizer::addTokenMutex(const Token& token) {
    SegmentPtr<SharedMutex> mutex = makeSegmentObject<SharedMutex>(manager_);
    try {
        fields_->tokenMutexes.emplace(token, mutex);
    } catch (...) {
        dropSegmentReference(manager_, mutex);
        throw;
    }
}

// valid is saved to the journal and cleared before the entry goes. A process that is spinning in
// lockToken on this mutex then sees false and gives up.
void Authorizer::removeTokenMutex(const Token& token) {
    auto found = fields_->tokenMutexes.find(token);
    if (found == fields_->tokenMutexes.end())
        return;
    const SegmentPtr<SharedMutex> mutex = found->second;
    journalSaveObject(mutex->valid);
    mutex->valid = false;
    fields_->tokenMutexes.erase(found);
    dropSegmentReference(manager_, mutex);
}

// A client record stores the process start time, so a later liveness check can tell a reused pid
// from the original process. If inserting the holder records fails, the new client entry is erased
// again.
std::string Authorizer::registerClient(const char* clientId, const ReleaseTokenLocks& release) {
    ScopedFileLock lock(fileLock_, ScopedFileLock::EXCLUSIVE_LOCK);
    SegmentChange change(heap());
    auto existing = fields_->clientTokens.find(view(clientId));
    if (existing != fields_->clientTokens.end()) {
        // The id of a client that is gone: its process id was reused by this process. Its
        // token's locks go now: a full segment below must not keep them.
        const std::string oldToken = tokenText(existing->second.token);
        // The stale client's token is released only if it was its last holder; otherwise other
        // clients still use it.
        if (deleteClientLocked(clientId) && release)
            release(clientId, oldToken);
    }
    const Token token = freshToken();
    const SharedTypes::VoidAllocator allocator(manager_);
    const auto entry =
        fields_->clientTokens
            .emplace(SharedTypes::makeString(clientId, allocator),
                     ClientRecord{token, processStartTime(pidFromClientId(clientId))})
            .first;
    // This kill point sits between adding the client entry and adding its holder records, so crash
    // tests can end the process there.
    engineKillPoint(EngineKillPoint::TokenRegistration);
    try {
        addHolderRecords(token, true);
    } catch (...) {
        fields_->clientTokens.erase(entry);
        throw;
    }
    return tokenText(token);
}

std::string Authorizer::createToken(const char* clientId, bool* tokenDeleted,
                                    const ReleaseTokenLocks& release) {
    return guarded("createToken(" + std::string(clientId) + ")", [&] {
        ScopedFileLock lock(fileLock_, ScopedFileLock::EXCLUSIVE_LOCK);
        SegmentChange change(heap());
        // findUid throws for an unknown id before anything changes, and guarded logs that as an
        // error.
        const Token old = findUid(clientId);
        const Token token = freshToken();
        *tokenDeleted = false;
        addHolderRecords(token, true);
        engineKillPoint(EngineKillPoint::TokenRegistration);
        // The old count is read before the drop. With 2 holders, the count falls to 1 and the
        // token stays; with 1, the token is removed and released.
        const std::size_t holders = holderCount(old);
        fields_->clientTokens.find(view(clientId))->second.token = token;
        dropHolder(old);
        if (holders < 2) {
            removeTokenMutex(old);
            fields_->tokenTimes.erase(old);
            *tokenDeleted = true;
            if (release)
                release(clientId, tokenText(old));
        }
        return tokenText(token);
    });
}

// What a token gains with a holder, allocated before anything else changes: a full segment
// then leaves the tables as they were. A token that comes into being gets its mutex and
// time stamp.
void Authorizer::addHolderRecords(const Token& token, bool comesIntoBeing) {
    if (comesIntoBeing)
        addTokenMutex(token);
    try {
        if (comesIntoBeing)
            fields_->tokenTimes[token] = now();
        ++fields_->tokenHolders[token];
    } catch (...) {
        if (comesIntoBeing) {
            fields_->tokenTimes.erase(token);
            removeTokenMutex(token);
        }
        throw;
    }
}

std::string Authorizer::setToken(const char* clientId, const std::string& text, bool* tokenDeleted,
                                 const ReleaseTokenLocks& release) {
    Token token;
    try {
        // The text is parsed before the lock is taken, so bad text fails with NoSuchTokenException
        // without touching the tables.
        token = uuidParser_(text);
    } catch (const std::runtime_error&) {
        LOG4CPLUS_WARN(logger(),
                       "[Authorizer] Attempt to create uid from unsuitable string " << text);
        throw NoSuchTokenException("Cannot create uid from string " + text);
    }
    return guarded("setToken(" + std::string(clientId) + ", " + text + ")", [&] {
        ScopedFileLock lock(fileLock_, ScopedFileLock::EXCLUSIVE_LOCK);
        SegmentChange change(heap());
        const Token old = findUid(clientId);
        *tokenDeleted = false;
        // Setting the token the client already has changes nothing and reports no deletion.
        if (token == old)
            return tokenText(old);
        const std::size_t oldHolders = holderCount(old);
        // Joining a token that already has holders only raises its count; a token that is new here
        // also gets its mutex and time stamp.
        addHolderRecords(token, holderCount(token) == 0);
        engineKillPoint(EngineKillPoint::TokenRegistration);
        fields_->clientTokens.find(view(clientId))->second.token = token;
        dropHolder(old);
        if (oldHolders < 2) {
            removeTokenMutex(old);
            fields_->tokenTimes.erase(old);
            *tokenDeleted = true;
            if (release)
                release(clientId, tokenText(old));
        }
        return tokenText(token);
    });
}

// Callers hold the file lock and a SegmentChange. findUid throws for an unknown id before the
// erase, so entry is a real element when it is erased. Returns true only when this client was the
// token's last holder.
bool Authorizer::deleteClientLocked(const char* clientId) {
    auto entry = fields_->clientTokens.find(view(clientId));
    const Token token = findUid(clientId);
    LOG4CPLUS_DEBUG(logger(), "[Authorizer] Deleting client: id = " << clientId << " token = "
                                                                    << tokenText(token));
    fields_->clientTokens.erase(entry);
    dropHolder(token);
    if (holderCount(token) > 0)
        return false;
    removeTokenMutex(token);
    fields_->tokenTimes.erase(token);
    return true;
}

// With lock false, a caller that already holds fileLock_ can delete without taking it again.
bool Authorizer::deleteClient(const char* clientId, bool lock, const ReleaseTokenLocks& release) {
    LOG4CPLUS_TRACE(logger(), "[Authorizer] DeleteClient(" << clientId << ")");
    return guarded("deleteClient(" + std::string(clientId) + ")", [&] {
        std::optional<ScopedFileLock> held;
        if (lock)
            held.emplace(fileLock_, ScopedFileLock::EXCLUSIVE_LOCK);
        SegmentChange change(heap());
        // The token text is taken before the record is erased, because the release callback still
        // needs it.
        const std::string token = tokenText(findUid(clientId));
        const bool retired = deleteClientLocked(clientId);
        if (retired && release)
            release(clientId, token);
        return retired;
    });
}

bool Authorizer::checkToken(const char* text, const ReleaseTokenLocks& release) {
    LOG4CPLUS_DEBUG(logger(), "[Authorizer] Checking token " << text);
    ScopedFileLock lock(fileLock_, ScopedFileLock::EXCLUSIVE_LOCK);
    // Text that does not parse throws from here, while the file lock is held.
    const Token token = uuidParser_(text);
    // The holders are read in one transaction and their processes looked at outside any (the
    // registry's lock keeps them as read); what changes is changed in another.
    std::vector<std::pair<std::string, ClientRecord>> holders;
    bool held = false;
    {
        SegmentChange change(heap());
        held = holderCount(token) > 0;
        // Ids are copied out of the segment so they remain usable after this transaction ends.
        for (const auto& [id, record] : std::as_const(fields_->clientTokens)) {
            if (record.token == token)
                holders.emplace_back(std::string(id.data(), id.size()), record);
        }
    }
    bool alive = false;
    std::vector<std::string> dead;
    for (const auto& [id, record] : holders) {
        if (isClientAlive(id, record)) {
            LOG4CPLUS_TRACE(logger(), "[Authorizer] Concurrent process "
                                          << pidFromClientId(id.c_str()) << " still running");
            alive = true;
        } else {
            dead.push_back(id);
        }
    }
    SegmentChange change(heap());
    // Dead holders are deleted even when another holder is alive, and the result then still
    // reports the token as held.
    for (const std::string& id : dead) {
        LOG4CPLUS_DEBUG(logger(), "[Authorizer] Deleting client with id = "
                                      << id << " token = " << text << " after check");
        deleteClientLocked(id.c_str());
    }
    // Release gets the last dead id only when the token had holders and some died; otherwise it
    // gets an empty id. An unknown token has no holders, so it is released with an empty id and
    // false is returned.
    if (!alive && release)
        release(held && !dead.empty() ? dead.back() : std::string(), text);
    return alive;
}

bool Authorizer::isClientAlive(const std::string& clientId, const ClientRecord& record) {
    return isProcessAlive(pidFromClientId(clientId.c_str()), record.processStart);
}

// Each dead client is retired in its own SegmentChange, so a crash during the sweep keeps the
// retirements already done.
void Authorizer::retireDeadClients(const ReleaseTokenLocks& release) {
    ScopedFileLock lock(fileLock_, ScopedFileLock::EXCLUSIVE_LOCK);
    std::vector<std::pair<std::string, ClientRecord>> clients;
    {
        SegmentChange change(heap());
        for (const auto& [id, record] : std::as_const(fields_->clientTokens))
            clients.emplace_back(std::string(id.data(), id.size()), record);
    }
    std::vector<std::string> dead;
    for (const auto& [id, record] : clients) {
        if (!isClientAlive(id, record))
            dead.push_back(id);
    }
    for (const std::string& id : dead) {
        SegmentChange change(heap()); // each retirement whole, or not at all
        const std::string token = tokenText(findUid(id.c_str()));
        LOG4CPLUS_DEBUG(logger(), "[Authorizer] Retiring client " << id << " token = " << token
                                                                  << ": its process has ended");
        if (deleteClientLocked(id.c_str()) && release)
            release(id, token);
        engineKillPoint(EngineKillPoint::Sweep);
    }
}

// Only one process claims a sweep per interval. With a 1 s interval and a last sweep at 10 s, a
// call at 10.5 s returns false, while one at 11.2 s tries the swap. A clock reading below last
// also tries it. The compare-exchange fails if another process stored a newer time first.
bool Authorizer::claimSweep(std::chrono::nanoseconds interval) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    std::int64_t last = fields_->lastSweep.load(std::memory_order_relaxed);
    if (now >= last && now - last < interval.count())
        return false;
    return fields_->lastSweep.compare_exchange_strong(last, now);
}

// Read under the lock whatever `lock` says: a walk of a tree that another process changes
// at the same moment may follow a freed node.
std::map<std::string, std::string> Authorizer::clientsDump(bool /*lock*/) {
    std::map<std::string, std::string> result;
    ScopedFileLock held(fileLock_, ScopedFileLock::EXCLUSIVE_LOCK);
    SegmentChange change(heap());
    for (const auto& [id, record] : std::as_const(fields_->clientTokens)) {
        result.emplace(std::string(id.data(), id.size()), tokenText(record.token));
    }
    return result;
}

// The lookup runs under the file lock, and an unknown id throws.
std::string Authorizer::tokenOf(const char* clientId) {
    ScopedFileLock lock(fileLock_, ScopedFileLock::EXCLUSIVE_LOCK);
    SegmentChange change(heap());
    return tokenText(findUid(clientId));
}

// With a 5000 ms limit, a token whose stamp is more than 5000000 microseconds old fails. The stamp
// is set when the token is created and again by each findToken.
bool Authorizer::checkTokenTTL(const std::string& text) {
    if (maxTokenTtl_.count() == 0)
        return true;
    const Token token = uuidParser_(text);
    SegmentChange change(heap());
    auto found = std::as_const(fields_->tokenTimes).find(token);
    if (found == fields_->tokenTimes.cend()) {
        LOG4CPLUS_WARN(logger(), "[Authorizer] Trying check TTL of unexisting token " << text);
        throw NoSuchTokenException("Trying check TTL of unexisting token " + text);
    }
    return now() - found->second <= std::chrono::microseconds(maxTokenTtl_).count();
}

// Refreshes the token's time, then adds a reference so the mutex outlives removeTokenMutex while
// the caller uses it. The caller must drop that reference; an unknown token gives null.
SegmentPtr<Authorizer::SharedMutex> Authorizer::findToken(const std::string& text) {
    const Token token = uuidParser_(text);
    ScopedFileLock lock(fileLock_, ScopedFileLock::EXCLUSIVE_LOCK);
    SegmentChange change(heap());
    auto found = fields_->tokenMutexes.find(token);
    if (found == fields_->tokenMutexes.end())
        return nullptr;
    fields_->tokenTimes[token] = now();
    addSegmentReference(found->second);
    return found->second;
}

bool Authorizer::lockToken(std::string text) {
    const SegmentPtr<SharedMutex> mutex = findToken(text);
    if (!mutex)
        return false;
    std::uint32_t expected = 0;
    // Spins until the word goes from 0 to 1, yielding between tries and sleeping 1 ms when
    // sched_yield fails.
    while (!mutex->locked.compare_exchange_weak(expected, 1)) {
        expected = 0;
        if (::sched_yield() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A token retired while this process waited gives up the word at once and reports false.
    const bool valid = mutex->valid;
    if (!valid)
        mutex->locked = 0;
    dropSegmentReference(manager_, mutex);
    return valid;
}

// An unknown token counts as unlocked. The swap from 1 to 0 leaves a word that is already 0
// unchanged.
bool Authorizer::unlockToken(std::string text) {
    const SegmentPtr<SharedMutex> mutex = findToken(text);
    if (!mutex)
        return true;
    std::uint32_t expected = 1;
    mutex->locked.compare_exchange_strong(expected, 0);
    dropSegmentReference(manager_, mutex);
    return true;
}
