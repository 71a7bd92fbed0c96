// The token registry: registration, shared and replaced tokens, retirement with the last
// holder, and the liveness check that unregisters holders whose processes have ended.

#include "segment_fixture.h"

#include "lm_lib/authorizer/authorizer_shm.h"
#include "lm_lib/authorizer/process_liveness.h"
#include "lm_lib/exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class AuthorizerTest : public SegmentTest {
protected:
    void SetUp() override {
        SegmentTest::SetUp();
        authorizer = std::make_unique<Authorizer>(segment(), "SharedAuthorizer");
    }
    void TearDown() override {
        authorizer.reset();
        SegmentTest::TearDown();
    }
    std::string ownId(const char* suffix) { return std::to_string(::getpid()) + "_" + suffix; }

    // The id of a client in a process that has ended (reaped).
    static std::string deadId(const char* suffix) {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return std::to_string(child) + "_" + suffix;
    }

    std::unique_ptr<Authorizer> authorizer;
};

bool isCanonicalToken(const std::string& text) {
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !(std::isdigit(text[i]) || (text[i] >= 'a' && text[i] <= 'f')))
            return false;
    }
    return true;
}

TEST_F(AuthorizerTest, SharedTokensAreRetiredWithTheirLastHolder) {
    const std::string a = ownId("a"), b = ownId("b");
    const std::string tokenA = authorizer->registerClient(a.c_str());
    const std::string tokenB = authorizer->registerClient(b.c_str());
    EXPECT_TRUE(isCanonicalToken(tokenA));
    EXPECT_NE(tokenA, tokenB);

    // Any accepted spelling of a token names the same one; B's own token loses its holder.
    std::string spelled = tokenA;
    spelled.erase(std::remove(spelled.begin(), spelled.end(), '-'), spelled.end());
    std::transform(spelled.begin(), spelled.end(), spelled.begin(), ::toupper);
    bool deleted = false;
    EXPECT_EQ(tokenA, authorizer->setToken(b.c_str(), "{" + spelled + "}", &deleted));
    EXPECT_TRUE(deleted);
    EXPECT_EQ((std::map<std::string, std::string>{{a, tokenA}, {b, tokenA}}),
              authorizer->clientsDump(true));

    EXPECT_EQ(tokenA,
              authorizer->setToken(b.c_str(), tokenA, &deleted)); // own token: nothing changes
    EXPECT_FALSE(deleted);
    const std::string fresh = authorizer->createToken(a.c_str(), &deleted);
    EXPECT_FALSE(deleted); // B still holds the old one
    EXPECT_NE(tokenA, fresh);
    EXPECT_TRUE(authorizer->deleteClient(b.c_str(), true)); // B was the old token's last holder
    EXPECT_FALSE(authorizer->checkToken(tokenA.c_str()));
    authorizer->createToken(a.c_str(), &deleted);
    EXPECT_TRUE(deleted);
    EXPECT_TRUE(authorizer->deleteClient(a.c_str(), true));
    EXPECT_TRUE(authorizer->clientsDump(true).empty());
}

TEST_F(AuthorizerTest, AWellFormedTokenNobodyHoldsComesIntoBeing) {
    const std::string a = ownId("a");
    authorizer->registerClient(a.c_str());
    bool deleted = false;
    const std::string token = "00000000-0000-4000-8000-000000000001";
    EXPECT_EQ(token, authorizer->setToken(a.c_str(), token, &deleted));
    EXPECT_TRUE(deleted);
    EXPECT_TRUE(authorizer->checkToken(token.c_str()));
    EXPECT_TRUE(authorizer->deleteClient(a.c_str(), true));
}

TEST_F(AuthorizerTest, BadTokenTextsAndUnknownClientsAreRefusedWithoutChange) {
    const std::string a = ownId("a");
    const std::string token = authorizer->registerClient(a.c_str());
    bool deleted = false;
    try {
        authorizer->setToken(a.c_str(), "abc", &deleted);
        FAIL() << "no exception";
    } catch (const NoSuchTokenException& e) {
        EXPECT_STREQ("[LatchKeepException] Cannot create uid from string abc", e.what());
    }
    try {
        authorizer->deleteClient("1_unknown", true);
        FAIL() << "no exception";
    } catch (const UnknownClientIdException& e) {
        EXPECT_STREQ("[LatchKeepException] Not registered client 1_unknown", e.what());
    }
    EXPECT_THROW(authorizer->createToken("1_unknown", &deleted), UnknownClientIdException);
    EXPECT_THROW(authorizer->checkToken("not a token"), std::runtime_error);
    // The registry's lock was given back by every failure.
    EXPECT_EQ((std::map<std::string, std::string>{{a, token}}), authorizer->clientsDump(true));
}

// A process id that comes round again brings the id of a client that is gone: the new
// registration starts clean and the caller learns which token lost its holder.
TEST_F(AuthorizerTest, RegisteringAnIdStillRegisteredStartsClean) {
    const std::string a = ownId("a");
    const std::string old = authorizer->registerClient(a.c_str());
    std::string retired;
    const std::string token = authorizer->registerClient(
        a.c_str(), [&](const std::string&, const std::string& released) { retired = released; });
    EXPECT_NE(old, token);
    EXPECT_EQ(old, retired);
    EXPECT_FALSE(authorizer->checkToken(old.c_str()));
    EXPECT_TRUE(authorizer->deleteClient(a.c_str(), true)); // one holder only
}

// Every dead holder found is unregistered in one bounded pass; a live one keeps the token.
TEST_F(AuthorizerTest, CheckTokenUnregistersDeadHoldersAndKeepsLiveOnes) {
    const std::string live = ownId("live");
    const std::string deadB = deadId("b"), deadC = deadId("c");
    const std::string token = authorizer->registerClient(live.c_str());
    bool deleted = false;
    for (const auto& id : {deadB, deadC}) {
        authorizer->registerClient(id.c_str());
        authorizer->setToken(id.c_str(), token, &deleted);
    }
    EXPECT_TRUE(authorizer->checkToken(token.c_str()));
    EXPECT_EQ((std::map<std::string, std::string>{{live, token}}), authorizer->clientsDump(true));

    const std::string deadOnly = authorizer->registerClient(deadId("d").c_str());
    EXPECT_FALSE(authorizer->checkToken(deadOnly.c_str()));
    EXPECT_EQ(1u, authorizer->clientsDump(true).size());
    EXPECT_FALSE(authorizer->checkToken("00000000-0000-4000-8000-000000000002")); // never issued
}

// The sweep unregisters every client of an ended process, whatever its token, keeps the
// living ones, and names only the tokens that no living client holds any more.
TEST_F(AuthorizerTest, TheSweepRetiresTheClientsOfEndedProcessesOnly) {
    const std::string live = ownId("live");
    const std::string shared = authorizer->registerClient(live.c_str());
    const std::string sharer = deadId("sharer"), alone = deadId("alone");
    bool deleted = false;
    authorizer->registerClient(sharer.c_str());
    authorizer->setToken(sharer.c_str(), shared, &deleted);
    const std::string own = authorizer->registerClient(alone.c_str());

    std::vector<std::pair<std::string, std::string>> released;
    const auto record = [&](const std::string& id, const std::string& token) {
        released.emplace_back(id, token);
    };
    authorizer->retireDeadClients(record);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{alone, own}}), released);
    EXPECT_EQ((std::map<std::string, std::string>{{live, shared}}), authorizer->clientsDump(true));
    released.clear();
    authorizer->retireDeadClients(record);
    EXPECT_TRUE(released.empty());
    EXPECT_TRUE(authorizer->deleteClient(live.c_str(), true)); // the shared token's last holder
}

// Runs `retire`, which hands a release to the registry, and tells whether a living client's
// setToken of the released token got through while the release ran; `releasedId` is the client
// id the release was given.
bool tokenTakenDuringRelease(
    Authorizer& other, const std::string& live,
    const std::function<void(const Authorizer::ReleaseTokenLocks&)>& retire,
    std::string& releasedId) {
    std::atomic<bool> taken{false};
    bool takenDuring = true;
    std::thread taker;
    retire([&](const std::string& id, const std::string& token) {
        releasedId = id;
        taker = std::thread([&other, &live, &taken, token] {
            bool deleted = false;
            other.setToken(live.c_str(), token, &deleted);
            taken = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        takenDuring = taken;
    });
    if (taker.joinable())
        taker.join();
    return takenDuring;
}

// A retired token's locks are given back before the registry is unlocked, whichever change
// retires it: a living client that takes the token meanwhile waits for that, and so keeps the
// locks it takes under it afterwards. The release is told the retired client's id.
TEST_F(AuthorizerTest, ARetiredTokensLocksAreGoneBeforeAnyoneCanTakeTheToken) {
    const std::string live = ownId("live");
    authorizer->registerClient(live.c_str());
    Authorizer other(segment(), "SharedAuthorizer"); // the living client's process
    const std::string swept = deadId("swept"), checked = deadId("checked");
    const std::string mover = ownId("mover"), leaver = ownId("leaver");
    bool deleted = false;
    const struct {
        const char* change;
        std::string client; // registered before the change; its token is retired
        std::function<void(const Authorizer::ReleaseTokenLocks&)> retire;
    } cases[] = {
        {"the sweep", swept, [&](const auto& release) { authorizer->retireDeadClients(release); }},
        {"a waiter's check", checked,
         [&](const auto& release) {
             authorizer->checkToken(authorizer->tokenOf(checked.c_str()).c_str(), release);
         }},
        {"a new token", mover,
         [&](const auto& release) { authorizer->createToken(mover.c_str(), &deleted, release); }},
        {"another token", mover,
         [&](const auto& release) {
             authorizer->setToken(mover.c_str(), "00000000-0000-4000-8000-000000000003", &deleted,
                                  release);
         }},
        {"the client's end", leaver,
         [&](const auto& release) { authorizer->deleteClient(leaver.c_str(), true, release); }},
        {"its id registered again", leaver,
         [&](const auto& release) { authorizer->registerClient(leaver.c_str(), release); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        if (authorizer->clientsDump(true).count(c.client) == 0)
            authorizer->registerClient(c.client.c_str());
        std::string releasedId;
        EXPECT_FALSE(tokenTakenDuringRelease(other, live, c.retire, releasedId));
        EXPECT_EQ(c.client, releasedId);
    }
    for (const std::string& id : {live, mover, leaver})
        authorizer->deleteClient(id.c_str(), true);
}

TEST_F(AuthorizerTest, OneSweepIsClaimedPerIntervalAcrossTheMachine) {
    Authorizer other(segment(), "SharedAuthorizer"); // another client's view of the registry
    EXPECT_TRUE(authorizer->claimSweep(std::chrono::nanoseconds(0)));
    EXPECT_FALSE(other.claimSweep(std::chrono::hours(1)));
    EXPECT_FALSE(authorizer->claimSweep(std::chrono::hours(1)));
    EXPECT_TRUE(other.claimSweep(std::chrono::nanoseconds(0)));
}

// Registering and changing tokens allocate before they change anything: in a segment that is
// full, every attempt fails without a trace (neither a table entry nor a byte), until enough
// room is given back for it to succeed.
TEST_F(AuthorizerTest, AFullSegmentLeavesNoTraceOfAFailedRegistrationOrTokenChange) {
    const std::string a = ownId("a");
    authorizer->registerClient(a.c_str());
    const std::string fresh = "00000000-0000-4000-8000-0000000000aa";
    struct Case {
        const char* what;
        std::function<void()> operation;
    };
    bool deleted = false;
    const Case cases[] = {
        {"registerClient", [&] { authorizer->registerClient(ownId("b").c_str()); }},
        {"createToken", [&] { authorizer->createToken(a.c_str(), &deleted); }},
        {"setToken", [&] { authorizer->setToken(a.c_str(), fresh, &deleted); }},
    };
    for (const Case& c : cases) {
        std::vector<void*> filler;
        try {
            for (;;)
                filler.push_back(segment().allocate(16));
        } catch (const boost::interprocess::bad_alloc&) {
        }
        int failures = 0;
        for (;;) {
            const auto clients = authorizer->clientsDump(true);
            const auto freeBytes = segment().get_free_memory();
            try {
                c.operation();
                break;
            } catch (const boost::interprocess::bad_alloc&) {
                ++failures;
            }
            ASSERT_EQ(clients, authorizer->clientsDump(true)) << c.what;
            ASSERT_EQ(freeBytes, segment().get_free_memory()) << c.what << " leaked";
            ASSERT_FALSE(filler.empty()) << c.what;
            segment().deallocate(filler.back());
            filler.pop_back();
        }
        EXPECT_GT(failures, 0) << c.what; // the segment was full at first
        for (void* block : filler)
            segment().deallocate(block);
    }
    const auto clients = authorizer->clientsDump(true);
    ASSERT_EQ(2u, clients.size());
    EXPECT_EQ(fresh, clients.at(a));
    EXPECT_TRUE(authorizer->deleteClient(a.c_str(), true));
    EXPECT_TRUE(authorizer->deleteClient(ownId("b").c_str(), true));
}

TEST(ProcessLiveness, ProcessesAreKnownByIdAndStartTime) {
    const int self = ::getpid();
    const std::uint64_t started = processStartTime(self);
    ASSERT_NE(0u, started);
    EXPECT_TRUE(isProcessAlive(self, started));
    EXPECT_TRUE(isProcessAlive(self, 0));
    EXPECT_FALSE(isProcessAlive(self, started + 1)); // the id was taken over by another process
    EXPECT_FALSE(isProcessAlive(0, 0));
    EXPECT_FALSE(isProcessAlive(-1, 0));

    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    // Until it is reaped the child is a zombie: dead all the same.
    for (int i = 0; i < 200 && isProcessAlive(child, 0); ++i)
        ::usleep(10000);
    EXPECT_FALSE(isProcessAlive(child, 0));
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(isProcessAlive(child, 0));
}

} // namespace
