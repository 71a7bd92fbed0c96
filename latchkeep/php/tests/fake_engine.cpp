// A test double of the lock engine, linked into latchkeep_fake.so for the binding's PHP tests.
// Clients, tokens and locks live in the process; nothing is shared between processes.
//
// FAKE_ENGINE_THROW="<operation>:<kind>" makes one operation throw: operations construct,
// unlockAll, setToken, getToken, createToken, getLockQuery, getSizeUsedSharedMemory,
// clientsDump, locksDump, lock, tryLock, unlock, memoryClear; kinds LatchKeep, Configuration,
// Deadlock, NoSuchToken, UnknownClientId, Connection, Standard, Other.
//
// clientsDump lists, besides "<id>" => "<token>" for every live client, the configuration
// the binding stored ("config:<key>" => value), the options of the last getLockQuery
// ("fake:options") and the number of memoryClear calls ("fake:memory_clears").

#include "lm_lib/config_store.h"
#include "lm_lib/exceptions.h"
#include "lm_lib/interfaces.h"

#include <boost/make_shared.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

// State that every FakeClient and FakeQuery in the process shares. locks maps a resource name to
// counts per lock type, overall and per owning token.
struct FakeState {
    std::map<std::string, std::string> clients; // id -> token
    std::set<std::string> tokens;
    LocksDump locks;
    int tokenCounter = 0;
    // Stays -1 until the first getLockQuery that does not throw, so the dump shows "-1" before
    // that.
    std::int32_t lastOptions = -1;
    int memoryClears = 0;
};

// A function-local static, so the state is built on first use whatever the order in which the
// library is loaded.
FakeState& state() {
    static FakeState instance;
    return instance;
}

// Reads the variable on every call, so a test can change it between calls. The text before the
// first colon must equal the operation. A kind that matches none of the names throws nothing; for
// example, "lock:Deadlock" throws DeadlockException("fake Deadlock in lock").
void maybeThrow(const std::string& operation) {
    const char* request = std::getenv("FAKE_ENGINE_THROW");
    if (request == nullptr)
        return;
    const std::string text(request);
    const auto colon = text.find(':');
    if (colon == std::string::npos || text.substr(0, colon) != operation)
        return;
    const std::string kind = text.substr(colon + 1);
    const std::string message = "fake " + kind + " in " + operation;
    if (kind == "LatchKeep")
        throw LatchKeepException(message);
    if (kind == "Configuration")
        throw ConfigurationException(message);
    if (kind == "Deadlock")
        throw DeadlockException(message);
    if (kind == "NoSuchToken")
        throw NoSuchTokenException(message);
    if (kind == "UnknownClientId")
        throw UnknownClientIdException(message);
    if (kind == "Connection")
        throw ConnectionException(message);
    if (kind == "Standard")
        throw std::runtime_error(message);
    if (kind == "Other")
        throw 7;
}

// The counter is raised before formatting, so the first token ends in "000000000001" and the third
// in "000000000003". Each token goes into tokens, which is what setToken checks against.
std::string newToken() {
    char text[40];
    std::snprintf(text, sizeof(text), "00000000-0000-4000-8000-%012d", ++state().tokenCounter);
    state().tokens.insert(text);
    return text;
}

// PROTECTED_READ and EXCLUSIVE give "read" and "write", the words lockTypeText uses. "?" is
// returned only for a value outside the four cases.
const char* countKey(MultiLockTypes type) {
    switch (type) {
    case CONCURRENT_READ:
        return "CR";
    case CONCURRENT_WRITE:
        return "CW";
    case PROTECTED_READ:
        return "read";
    case EXCLUSIVE:
        return "write";
    }
    return "?";
}

// All four keys start at zero, so a dump lists every type even if it was never locked.
std::map<std::string, std::int32_t> zeroCounts() {
    return {{"CR", 0}, {"CW", 0}, {"read", 0}, {"write", 0}};
}

class FakeClient;

// Like the engine's query, it keeps a plain pointer to its client.
class FakeQuery : public LockQueryInterface {
public:
    FakeQuery(FakeClient* client, LockRequestSet requests)
        : client_(client), requests_(std::move(requests)) {}
    LatchKeepResult lock(const std::string&) override;
    LatchKeepResult tryLock(const std::string&) override;
    LatchKeepResult unlock() override;

private:
    // A plain pointer, valid only while the client lives; lock and unlock read the client's
    // current token through it.
    FakeClient* client_;
    LockRequestSet requests_;
};

class FakeClient : public LatchKeepClientInterface {
public:
    // The id joins the process id and the object's address with "_", so two live clients never
    // share one. Each new client gets a fresh token.
    FakeClient() {
        char id[64];
        std::snprintf(id, sizeof(id), "%d_%p", static_cast<int>(::getpid()),
                      static_cast<void*>(this));
        id_ = id;
        token_ = newToken();
        state().clients[id_] = token_;
    }
    // Only the id goes; the token stays in tokens and in any lock owners.
    ~FakeClient() override { state().clients.erase(id_); }

    // The throw check comes before the options are recorded, so a failing call leaves lastOptions
    // as it was.
    LockQueryPtr getLockQuery(const LockRequestSet& requests, std::int32_t options) override {
        maybeThrow("getLockQuery");
        state().lastOptions = options;
        return boost::make_shared<FakeQuery>(this, requests);
    }
    void unlockAll() override { maybeThrow("unlockAll"); }
    void setToken(const std::string& token) override {
        maybeThrow("setToken");
        // Only tokens made by newToken in this process are accepted.
        if (state().tokens.count(token) == 0)
            throw NoSuchTokenException("Cannot set nonexistent token " + token);
        token_ = token;
        state().clients[id_] = token_;
    }
    std::string getToken() override {
        maybeThrow("getToken");
        return token_;
    }
    std::string createToken() override {
        maybeThrow("createToken");
        token_ = newToken();
        state().clients[id_] = token_;
        return token_;
    }
    // Copies every id -> token pair, then adds each configuration key whose value is not empty.
    // The bool argument is ignored.
    ClientsDump clientsDump(bool) override {
        maybeThrow("clientsDump");
        ClientsDump dump(state().clients.begin(), state().clients.end());
        for (const char* key :
             {"shm.name", "shm.start_size", "local.memory_clear", "local.lock_file",
              "factory.client_type", "remote.client.hosts", "user.max_token_ttl"}) {
            const std::string value = getConfigString(key, "");
            if (!value.empty())
                dump[std::string("config:") + key] = value;
        }
        dump["fake:options"] = std::to_string(state().lastOptions);
        dump["fake:memory_clears"] = std::to_string(state().memoryClears);
        return dump;
    }
    LocksDump locksDump(bool) override {
        maybeThrow("locksDump");
        return state().locks;
    }
    std::uint32_t getSizeUsedSharedMemory() override {
        maybeThrow("getSizeUsedSharedMemory");
        // 1000 per live client, so three clients give 3000.
        return static_cast<std::uint32_t>(1000 * state().clients.size());
    }

    const std::string& token() const { return token_; }

private:
    std::string id_;
    std::string token_;
};

// Every request adds one to the resource's count and to the owner's count for its type, under the
// client's token at call time. There is no conflict check, so the result is always LOCKED and
// locking twice counts twice.
LatchKeepResult FakeQuery::lock(const std::string&) {
    maybeThrow("lock");
    for (const auto& [name, type] : requests_) {
        ResourceDump& resource = state().locks[name];
        if (resource.state.empty())
            resource.state = zeroCounts();
        auto& owner = resource.owners[client_->token()];
        if (owner.empty())
            owner = zeroCounts();
        ++resource.state[countKey(type)];
        ++owner[countKey(type)];
    }
    return LOCKED;
}

LatchKeepResult FakeQuery::tryLock(const std::string& comment) {
    maybeThrow("tryLock");
    // Checks its own operation name, then calls lock, so FAKE_ENGINE_THROW="lock:..." also fires
    // inside tryLock.
    return lock(comment);
}

// Drops this token's whole owner entry rather than lowering counts, and the resource goes once no
// owner is left. The first name not found returns NOT_LOCKED, and names handled before it stay
// unlocked.
LatchKeepResult FakeQuery::unlock() {
    maybeThrow("unlock");
    for (const auto& [name, type] : requests_) {
        auto found = state().locks.find(name);
        if (found == state().locks.end())
            return NOT_LOCKED;
        found->second.owners.erase(client_->token());
        if (found->second.owners.empty())
            state().locks.erase(found);
    }
    return UNLOCKED;
}

} // namespace

// The check runs before the client exists, so a failing construct registers no client and uses no
// token.
LatchKeepClientPtr createLatchKeepClient() {
    maybeThrow("construct");
    return boost::make_shared<FakeClient>();
}

// Only counts the calls; clientsDump reports the count as "fake:memory_clears".
void clearSharedMemory() {
    maybeThrow("memoryClear");
    ++state().memoryClears;
}
