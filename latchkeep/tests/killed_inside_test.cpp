// A process killed inside a change of the segment, at each place the engine reports to
// engineKillPoint, costs nobody anything: the next user finds the segment as it was before that
// change, the dead client's leftovers go with the next sweep, and processes that then hammer the
// same resources never hold conflicting modes. Real processes, killed with SIGKILL.

#include "engine_environment.h"
#include "stress_witness.h"

#include "lm_lib/config_store.h"
#include "lm_lib/engine_kill_point.h"
#include "lm_lib/interfaces.h"
#include "lm_lib/shared_segment.h"
#include "local/dead_client_sweep.h"
#include "local/sync_sleepers_storage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The point a forked process of this test dies at; -1 in every other process.
std::atomic<int> killAtPoint{-1};

void engineKillPoint(EngineKillPoint point) {
    if (killAtPoint.load() == static_cast<int>(point))
        ::raise(SIGKILL);
}

namespace {

// Everything the segment holds: its resources with their holders (and waiters, unless told
// not to), the registered clients and the number of sleepers.
std::string describe(LatchKeepClientInterface& client, ShmDefine::Segment& segment,
                     bool withWaiters = true) {
    std::ostringstream text;
    for (const auto& [name, record] : client.locksDump(true)) {
        text << name << ":";
        for (const auto& [token, counts] : record.owners) {
            text << " " << token;
            for (const auto& [type, count] : counts)
                text << " " << type << "=" << count;
        }
        for (const std::string& waiter : record.awaiting)
            text << (withWaiters ? " waits " + waiter : std::string());
        text << "\n";
    }
    for (const auto& [id, token] : client.clientsDump(true))
        text << id << " " << token << "\n";
    text << "sleepers "
         << segment.find<SyncSleepersStorage>("SharedSleepers").first->sleeperCount();
    return text.str();
}

// What the killed process does: `prepare` with the parent looking on, `act` dying inside it.
struct Victim {
    LatchKeepClientPtr client;
    LockQueryPtr query;
};

struct Case {
    EngineKillPoint point;
    const char* what;
    std::function<void(Victim&)> prepare;
    std::function<void(Victim&)> act;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.what;
}

void lockFresh(Victim& victim) {
    victim.query = victim.client->getLockQuery({{"fresh/resource", EXCLUSIVE}}, 0);
    victim.query->lock("");
}

void lockOwn(Victim& victim) {
    victim.query = victim.client->getLockQuery({{"own/resource", EXCLUSIVE}}, 0);
    ASSERT_EQ(LOCKED, victim.query->lock(""));
}

class KilledInsideTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        EngineEnvironment::instance();
        segmentName = EngineEnvironment::instance().freshSegmentName();
        DeadClientSweep::setInterval(std::chrono::hours(1));
        if (GetParam().point == EngineKillPoint::DetectorEdge) {
            // Read when the segment is made: every request searches, every release clears.
            ConfigStore::set("deadlock.check_period", "1");
            ConfigStore::set("deadlock.clear_period", "1");
        }
    }
    void TearDown() override {
        ConfigStore::set("deadlock.check_period", "0");
        ConfigStore::set("deadlock.clear_period", "0");
        DeadClientSweep::setInterval(std::chrono::seconds(1));
    }

    // A client whose registration sweeps the clients of ended processes.
    static LatchKeepClientPtr sweepingClient() {
        DeadClientSweep::setInterval(std::chrono::milliseconds(0));
        LatchKeepClientPtr client = createLatchKeepClient();
        DeadClientSweep::setInterval(std::chrono::hours(1));
        return client;
    }

    // Forks the victim: it prepares, reports, waits for the word and then acts, armed. 0 when
    // it died of SIGKILL inside the act, else what it ended with.
    int runVictim(const Case& c, const std::function<void()>& onPrepared) {
        int ready[2];
        int go[2];
        EXPECT_EQ(0, ::pipe(ready));
        EXPECT_EQ(0, ::pipe(go));
        const pid_t child = ::fork();
        if (child == 0) {
            char byte = 'R';
            Victim victim;
            if (c.point != EngineKillPoint::TokenRegistration && c.point != EngineKillPoint::Sweep)
                victim.client = createLatchKeepClient();
            c.prepare(victim);
            (void)!::write(ready[1], &byte, 1);
            (void)!::read(go[0], &byte, 1);
            killAtPoint = static_cast<int>(c.point);
            try {
                c.act(victim);
            } catch (...) {
                ::_exit(4);
            }
            ::_exit(3); // the act passed the point without dying
        }
        char byte = 0;
        EXPECT_EQ(1, ::read(ready[0], &byte, 1));
        onPrepared();
        EXPECT_EQ(1, ::write(go[1], &byte, 1));
        int status = 0;
        ::waitpid(child, &status, 0);
        for (int fd : {ready[0], ready[1], go[0], go[1]})
            ::close(fd);
        if (WIFSIGNALED(status))
            return WTERMSIG(status) == SIGKILL ? 0 : 128 + WTERMSIG(status);
        return WEXITSTATUS(status);
    }

    std::string segmentName;
};

TEST_P(KilledInsideTest, TheNextUserFindsTheSegmentAsItWasAndNobodyHoldsConflictingModes) {
    const Case& c = GetParam();
    LatchKeepClientPtr client = createLatchKeepClient();
    SharedSegment shared(segmentName, kDefaultSegmentSize);
    placeStressWitness(shared.segment());
    const auto baseline = client->getSizeUsedSharedMemory();
    LockQueryPtr held = client->getLockQuery({{"held/resource", EXCLUSIVE}}, 0);
    ASSERT_EQ(LOCKED, held->lock(""));
    if (c.point == EngineKillPoint::Sweep) {
        HelperProcess dead({"client"}, {"LATCHKEEP_TEST_SWEEP_INTERVAL_MS=3600000"});
        ASSERT_EQ(0u, dead.readLine().find("clients="));
        dead.writeLine("lock 3 dead/resource");
        ASSERT_EQ("Locked", dead.readLine());
        dead.kill(SIGKILL);
        ASSERT_EQ(128 + SIGKILL, dead.wait());
    }

    // A refused lock leaves its waiter (a change of its own) before it registers its sleeper.
    const bool withWaiters = c.point != EngineKillPoint::SleeperRegistration;
    std::string before;
    ASSERT_EQ(0, runVictim(c, [&] { before = describe(*client, shared.segment(), withWaiters); }))
        << c.what;
    EXPECT_EQ(before, describe(*client, shared.segment(), withWaiters))
        << c.what << ": the dead process's change stayed";
    EXPECT_TRUE(shared.segment().check_sanity()) << c.what << ": the free memory is broken";

    sweepingClient().reset();
    const ClientsDump clients = client->clientsDump(true);
    EXPECT_EQ(1u, clients.size()) << c.what;
    const LocksDump locks = client->locksDump(true);
    EXPECT_EQ(1u, locks.size()) << c.what;
    EXPECT_EQ(1u, locks.count("held/resource")) << c.what;

    std::vector<std::unique_ptr<HelperProcess>> workers;
    for (int i = 0; i < 3; ++i)
        workers.push_back(
            std::make_unique<HelperProcess>(std::vector<std::string>{"stress", "150"}));
    for (auto& worker : workers) {
        EXPECT_EQ("done violations=0", worker->readLine(std::chrono::seconds(60))) << c.what;
        EXPECT_EQ(0, worker->wait()) << c.what;
    }
    EXPECT_EQ(UNLOCKED, held->unlock());
    EXPECT_TRUE(client->locksDump(true).empty()) << c.what;
    EXPECT_EQ(baseline, client->getSizeUsedSharedMemory()) << c.what << ": memory was lost";
    shared.segment().destroy<StressWitness>(StressWitness::kObjectName);
}

const Case kCases[] = {
    {EngineKillPoint::Allocation, "allocation", [](Victim&) {}, lockFresh},
    {EngineKillPoint::Release, "release", lockOwn, [](Victim& v) { v.query->unlock(); }},
    {EngineKillPoint::ContainerInsert, "container insert", [](Victim&) {}, lockFresh},
    {EngineKillPoint::ContainerErase, "container erase", lockOwn,
     [](Victim& v) { v.query->unlock(); }},
    {EngineKillPoint::DetectorEdge, "detector edge", [](Victim&) {}, lockFresh},
    {EngineKillPoint::SleeperRegistration, "sleeper registration", [](Victim&) {},
     [](Victim& v) {
         v.client->getLockQuery({{"held/resource", EXCLUSIVE}}, 0)->lock("");
     }},
    {EngineKillPoint::TokenRegistration, "token registration", [](Victim&) {},
     [](Victim& v) { v.client = createLatchKeepClient(); }},
    {EngineKillPoint::Sweep, "sweep", [](Victim&) {},
     [](Victim& v) {
         DeadClientSweep::setInterval(std::chrono::milliseconds(0));
         v.client = createLatchKeepClient();
     }},
};

INSTANTIATE_TEST_SUITE_P(EveryPoint, KilledInsideTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.what;
                             for (char& ch : name) {
                                 if (ch == ' ')
                                     ch = '_';
                             }
                             return name;
                         });

} // namespace
