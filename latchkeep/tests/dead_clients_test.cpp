// What the clients of killed processes leave in the segment is given back: at the next
// registration (at most once per interval across the machine) and whenever the segment is
// full, without waiting for a contender. Real helper processes, killed with SIGKILL.

#include "engine_environment.h"
#include "journal_checks.h"

#include "lm_lib/config_store.h"
#include "lm_lib/interfaces.h"
#include "lm_lib/shared_segment.h"
#include "local/dead_client_sweep.h"
#include "local/sync_sleepers_storage.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Helpers sweep only when the segment is full, unless a test says otherwise.
const std::string kNoSweepAtRegistration = "LATCHKEEP_TEST_SWEEP_INTERVAL_MS=3600000";

class DeadClientsTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineEnvironment::instance();
        segmentName = EngineEnvironment::instance().freshSegmentName();
        DeadClientSweep::setInterval(std::chrono::hours(1));
    }
    void TearDown() override {
        DeadClientSweep::setInterval(std::chrono::seconds(1));
        ConfigStore::set("shm.start_size", std::to_string(kDefaultSegmentSize));
    }

    // A new client whose registration sweeps.
    static LatchKeepClientPtr sweepingClient() {
        DeadClientSweep::setInterval(std::chrono::milliseconds(0));
        LatchKeepClientPtr client = createLatchKeepClient();
        DeadClientSweep::setInterval(std::chrono::hours(1));
        return client;
    }

    // A helper client that took the locks of `order` ("lock <type> <names>"); its token.
    static std::unique_ptr<HelperProcess> lockingHelper(const std::string& order,
                                                        std::string* token = nullptr) {
        auto helper = std::make_unique<HelperProcess>(
            std::vector<std::string>{"client"}, std::vector<std::string>{kNoSweepAtRegistration});
        const std::string first = helper->readLine();
        EXPECT_EQ(0u, first.find("clients=")) << first;
        if (token != nullptr)
            *token = first.substr(first.find("token=") + 6);
        helper->writeLine(order);
        EXPECT_EQ("Locked", helper->readLine()) << order;
        return helper;
    }

    static void kill(HelperProcess& helper) {
        helper.kill(SIGKILL);
        EXPECT_EQ(128 + SIGKILL, helper.wait());
    }

    // The table of sleepers of a segment that has a client.
    static const SyncSleepersStorage& sleepersIn(SharedSegment& shared) {
        return *shared.segment().find<SyncSleepersStorage>("SharedSleepers").first;
    }

    // A helper client that waits for `resource` (held elsewhere) with its sleeper, killed.
    static void killWhileItWaits(const SyncSleepersStorage& sleepers, const std::string& resource) {
        HelperProcess waiter({"client"},
                             {kNoSweepAtRegistration, "LATCHKEEP_TEST_WAIT_SLICE_MS=60000"});
        ASSERT_EQ(0u, waiter.readLine().find("clients="));
        const std::size_t before = sleepers.sleeperCount();
        waiter.writeLine("lock 3 " + resource);
        for (int i = 0; i < 1000 && sleepers.sleeperCount() == before; ++i)
            ::usleep(10000);
        ASSERT_EQ(before + 1, sleepers.sleeperCount());
        kill(waiter);
    }

    std::string segmentName;
};

// A child process that registers a client and locks `resource`, reports 'L' (locked) or 'F'
// on `report`, and then waits to be killed.
pid_t lockingChild(const std::string& resource, int report) {
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    char result = 'F';
    try {
        LatchKeepClientPtr client = createLatchKeepClient();
        if (client->getLockQuery({{resource, EXCLUSIVE}}, 0)->lock("") == LOCKED)
            result = 'L';
        (void)!::write(report, &result, 1);
        for (;;)
            ::pause();
    } catch (...) {
        (void)!::write(report, &result, 1);
    }
    ::_exit(1);
}

// 300 processes each register, lock a resource of their own and are killed, in a segment
// that holds the leftovers of about a hundred: the registrations and locks that find it full
// sweep and go on, and the next registration leaves nothing of the dead.
TEST_F(DeadClientsTest, KilledHoldersNeverFillTheSegment) {
    ConfigStore::set("shm.start_size", "65536");
    LatchKeepClientPtr client = createLatchKeepClient();
    const auto baseline = client->getSizeUsedSharedMemory();
    std::uint32_t clientAndLock = 0; // what one more client holding one lock takes
    {
        LatchKeepClientPtr probe = createLatchKeepClient();
        ASSERT_EQ(LOCKED, probe->getLockQuery({{"probe", EXCLUSIVE}}, 0)->lock(""));
        clientAndLock = probe->getSizeUsedSharedMemory() - baseline;
    }
    ASSERT_EQ(baseline, client->getSizeUsedSharedMemory());

    int report[2];
    ASSERT_EQ(0, ::pipe(report));
    for (int i = 0; i < 300; ++i) {
        const pid_t child = lockingChild("own/" + std::to_string(i), report[1]);
        char result = 0;
        ASSERT_EQ(1, ::read(report[0], &result, 1));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ASSERT_EQ('L', result) << "child " << i;
    }
    ::close(report[0]);
    ::close(report[1]);

    LatchKeepClientPtr next = sweepingClient();
    EXPECT_EQ(LOCKED, next->getLockQuery({{"after", EXCLUSIVE}}, 0)->lock(""));
    const ClientsDump clients = next->clientsDump(true);
    EXPECT_EQ(2u, clients.size());
    const std::string ownPid = std::to_string(::getpid()) + "_";
    std::vector<std::string> ofOtherProcesses;
    for (const auto& [id, token] : clients) {
        if (id.rfind(ownPid, 0) != 0)
            ofOtherProcesses.push_back(id);
    }
    EXPECT_EQ(std::vector<std::string>{}, ofOtherProcesses);
    const LocksDump locks = next->locksDump(true);
    EXPECT_EQ(1u, locks.size());
    EXPECT_EQ(1u, locks.count("after"));
    EXPECT_LE(next->getSizeUsedSharedMemory(), baseline + clientAndLock + 64);
}

// A killed client is retired by the next registration after the interval; a living client
// keeps its registration and its locks, and so does a token that a living client shares
// with a killed one.
TEST_F(DeadClientsTest, ARegistrationRetiresTheKilledAndKeepsTheLiving) {
    LatchKeepClientPtr client = createLatchKeepClient();
    std::string livingToken;
    auto living = lockingHelper("lock 3 living", &livingToken);
    auto sharer = lockingHelper("lock 3 sharer");
    auto alone = lockingHelper("lock 3 dead");
    sharer->writeLine("settoken " + livingToken);
    ASSERT_EQ("ok", sharer->readLine());
    sharer->writeLine("lock 3 shared");
    ASSERT_EQ("Locked", sharer->readLine());
    kill(*sharer);
    kill(*alone);

    // Within the interval nobody sweeps.
    LatchKeepClientPtr early = createLatchKeepClient();
    EXPECT_EQ(5u, early->clientsDump(true).size());
    early.reset();

    LatchKeepClientPtr late = sweepingClient();
    EXPECT_EQ(3u, late->clientsDump(true).size());
    const LocksDump locks = late->locksDump(true);
    EXPECT_EQ(1u, locks.count("living"));
    EXPECT_EQ(0u, locks.count("dead"));
    ASSERT_EQ(1u, locks.count("shared"));
    EXPECT_EQ(locks.at("living").owners, locks.at("shared").owners);
    living->writeLine("exit");
    EXPECT_EQ(0, living->wait());
}

// A client killed while it waited leaves its sleeper (and its place among the resource's
// waiters, until the next release); the next sweep removes the sleeper, and once the
// resource is released the segment holds what it held before.
TEST_F(DeadClientsTest, AKilledWaitersSleeperGoesWithTheNextSweep) {
    LatchKeepClientPtr client = createLatchKeepClient();
    const auto baseline = client->getSizeUsedSharedMemory();
    LockQueryPtr held = client->getLockQuery({{"x", EXCLUSIVE}}, 0);
    ASSERT_EQ(LOCKED, held->lock(""));

    SharedSegment shared(segmentName, kDefaultSegmentSize);
    const SyncSleepersStorage& sleepers = sleepersIn(shared);
    killWhileItWaits(sleepers, "x");
    ASSERT_FALSE(HasFatalFailure());

    sweepingClient().reset();
    EXPECT_EQ(0u, sleepers.sleeperCount());
    EXPECT_EQ(1u, client->clientsDump(true).size());
    EXPECT_EQ(1u, client->locksDump(true).at("x").awaiting.size());
    EXPECT_EQ(UNLOCKED, held->unlock());
    EXPECT_TRUE(client->locksDump(true).empty());
    EXPECT_EQ(baseline, client->getSizeUsedSharedMemory());
}

// Every byte the sweep writes is saved first (the journal's checks): the retirement of killed
// clients, alone on their token and sharing a living one (whose locks stay), the release of their
// many locks, the waiter a killed client left among a resource's waiters, and the removal of its
// sleeper.
TEST_F(DeadClientsTest, EveryChangeOfTheSweepIsSavedBeforeItIsMade) {
    LatchKeepClientPtr client = createLatchKeepClient();
    LockQueryPtr held = client->getLockQuery({{"x", EXCLUSIVE}}, 0);
    ASSERT_EQ(LOCKED, held->lock(""));
    std::string livingToken;
    auto living = lockingHelper("lock 3 living both", &livingToken);
    auto sharer = lockingHelper("lock 3 sharer");
    sharer->writeLine("settoken " + livingToken);
    ASSERT_EQ("ok", sharer->readLine());
    sharer->writeLine("lock 1 both");
    ASSERT_EQ("Locked", sharer->readLine());
    std::string many = "lock 1";
    for (int i = 0; i < 40; ++i)
        many += " many/" + std::to_string(i);
    auto alone = lockingHelper(many);

    SharedSegment shared(segmentName, kDefaultSegmentSize);
    const SyncSleepersStorage& sleepers = sleepersIn(shared);
    killWhileItWaits(sleepers, "x");
    ASSERT_FALSE(HasFatalFailure());
    for (HelperProcess* dead : {sharer.get(), alone.get()})
        kill(*dead);

    EXPECT_TRUE(everyChangeSavedFirst([] { sweepingClient().reset(); }));
    EXPECT_EQ(0u, sleepers.sleeperCount());
    EXPECT_EQ(2u, client->clientsDump(true).size());
    const LocksDump locks = client->locksDump(true);
    EXPECT_EQ(0u, locks.count("many/0"));
    ASSERT_EQ(1u, locks.count("both"));
    EXPECT_EQ(1, locks.at("both").owners.at(livingToken).at("CW")); // the shared token keeps it
    living->writeLine("exit");
    EXPECT_EQ(0, living->wait());
    EXPECT_EQ(UNLOCKED, held->unlock());
}

} // namespace
