// A process killed inside a change of the segment, at each place the engine reports to
// engineKillPoint and at every pass a call makes through it, costs nobody anything: the next user
// finds the segment as it was before that change, the dead client's leftovers go with the next
// sweep, and processes that then hammer the same resources never hold conflicting modes. Each
// place is tried with a small table and with thousands of names held by another process, so that
// a kill lands inside an insertion into or an erasure from a big table. Real processes, killed
// with SIGKILL.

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
#include <tuple>
#include <unistd.h>
#include <vector>

// In a forked process of this test: the place it is armed at (-1 in every other process), the
// pass of that place that ends it (0: none, its passes are only counted) and its passes so far.
std::atomic<int> armedPoint{-1};
int killAtPass = 0;
int passesSeen = 0;

void engineKillPoint(EngineKillPoint point) {
    if (armedPoint.load() == static_cast<int>(point) && ++passesSeen == killAtPass)
        ::raise(SIGKILL);
}

namespace {

// The names another process holds through a case of the big table.
constexpr int kManyNames = 4000;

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

// The first line in which two descriptions differ, both ways; a table of thousands of names
// would not read in full.
std::string firstDifference(const std::string& before, const std::string& after) {
    std::istringstream a(before);
    std::istringstream b(after);
    std::string lineA;
    std::string lineB;
    for (int line = 1;; ++line) {
        const bool moreA = static_cast<bool>(std::getline(a, lineA));
        const bool moreB = static_cast<bool>(std::getline(b, lineB));
        if (!moreA && !moreB)
            return "no difference";
        if (!moreA || !moreB || lineA != lineB) {
            return "line " + std::to_string(line) + " was \"" + (moreA ? lineA : "") + "\", is \"" +
                   (moreB ? lineB : "") + "\"";
        }
    }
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
    // Names a client of an ended process holds when the victim starts, for its sweep to retire
    // (0: no such client).
    int deadHoldersNames = 0;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.what;
}

// A case with a small table, or with kManyNames names held by another process.
using Param = std::tuple<Case, int>;

void newClient(Victim& victim) {
    victim.client = createLatchKeepClient();
}

void lockFresh(Victim& victim) {
    victim.query = victim.client->getLockQuery({{"fresh/resource", EXCLUSIVE}}, 0);
    victim.query->lock("");
}

void lockOwn(Victim& victim) {
    newClient(victim);
    victim.query = victim.client->getLockQuery({{"own/resource", EXCLUSIVE}}, 0);
    ASSERT_EQ(LOCKED, victim.query->lock(""));
}

void unlockOwn(Victim& victim) {
    victim.query->unlock();
}

// A registration that sweeps the clients of ended processes.
void registerSweeping(Victim& victim) {
    DeadClientSweep::setInterval(std::chrono::milliseconds(0));
    newClient(victim);
}

class KilledInsideTest : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        EngineEnvironment::instance();
        segmentName = EngineEnvironment::instance().freshSegmentName();
        DeadClientSweep::setInterval(std::chrono::hours(1));
        if (std::get<0>(GetParam()).point == EngineKillPoint::DetectorEdge) {
            // The wait-for graph (off by default) keeps every held name's vertex and edge in
            // vectors of the segment, which do not take thousands of names.
            if (heldElsewhere() > 0)
                GTEST_SKIP() << "the wait-for graph is not built for thousands of held names";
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

    int heldElsewhere() const { return std::get<1>(GetParam()); }

    // A client whose registration sweeps the clients of ended processes.
    static LatchKeepClientPtr sweepingClient() {
        DeadClientSweep::setInterval(std::chrono::milliseconds(0));
        LatchKeepClientPtr client = createLatchKeepClient();
        DeadClientSweep::setInterval(std::chrono::hours(1));
        return client;
    }

    // A client of another process that ends holding `names` names, unswept; its token.
    static std::string leaveDeadHolder(int names) {
        HelperProcess dead({"client"}, {"LATCHKEEP_TEST_SWEEP_INTERVAL_MS=3600000"});
        const std::string said = dead.readLine();
        const auto token = said.find(" token=");
        EXPECT_NE(std::string::npos, token) << said;
        std::string order = "lock 3";
        for (int i = 0; i < names; ++i)
            order += " dead/resource" + std::to_string(i);
        dead.writeLine(order);
        EXPECT_EQ("Locked", dead.readLine());
        dead.kill(SIGKILL);
        EXPECT_EQ(128 + SIGKILL, dead.wait());
        return token == std::string::npos ? std::string() : said.substr(token + 7);
    }

    struct Ending {
        int status = -1; // 0 when it died of SIGKILL inside the act, else what it ended with
        int passes = 0;  // of the armed place, when only counted
    };

    // Forks the victim: it prepares, reports, waits for the word and then acts, armed at `pass`
    // of the case's place (0: counting its passes, which it reports before it ends). `onPrepared`
    // runs before the word, `onGo` after it.
    static Ending runVictim(const Case& c, int pass, const std::function<void()>& onPrepared,
                            const std::function<void()>& onGo) {
        int ready[2];
        int go[2];
        EXPECT_EQ(0, ::pipe(ready));
        EXPECT_EQ(0, ::pipe(go));
        const pid_t child = ::fork();
        if (child == 0) {
            char byte = 'R';
            Victim victim;
            c.prepare(victim);
            (void)!::write(ready[1], &byte, 1);
            (void)!::read(go[0], &byte, 1);
            killAtPass = pass;
            armedPoint = static_cast<int>(c.point);
            try {
                c.act(victim);
            } catch (...) {
                ::_exit(4);
            }
            armedPoint = -1;
            (void)!::write(ready[1], &passesSeen, sizeof passesSeen);
            ::_exit(3); // the act passed the place without dying
        }
        ::close(ready[1]);
        ::close(go[0]);
        Ending ending;
        char byte = 0;
        if (::read(ready[0], &byte, 1) == 1) {
            if (onPrepared)
                onPrepared();
            EXPECT_EQ(1, ::write(go[1], &byte, 1));
            if (onGo)
                onGo();
            if (pass == 0 && ::read(ready[0], &ending.passes, sizeof ending.passes) !=
                                 static_cast<ssize_t>(sizeof ending.passes)) {
                ending.passes = 0;
            }
        }
        ::close(ready[0]);
        ::close(go[1]);
        const int status = waitBounded(child);
        if (WIFSIGNALED(status))
            ending.status = WTERMSIG(status) == SIGKILL ? 0 : 128 + WTERMSIG(status);
        else
            ending.status = WEXITSTATUS(status);
        return ending;
    }

    // The victim's status; one still there after a minute is ended with SIGABRT.
    static int waitBounded(pid_t child) {
        int status = 0;
        for (int waited = 0; ::waitpid(child, &status, WNOHANG) == 0; ++waited) {
            if (waited == 60000) {
                ADD_FAILURE() << "the victim hangs";
                ::kill(child, SIGABRT);
                ::waitpid(child, &status, 0);
                break;
            }
            ::usleep(1000);
        }
        return status;
    }

    // Everything the segment holds, with the lines that name an ended client's token apart.
    struct Seen {
        std::string rest;
        std::string deadHolders;
    };
    Seen look(bool withWaiters, const std::string& deadToken) {
        Seen seen;
        std::istringstream lines(describe(*client, shared->segment(), withWaiters));
        for (std::string line; std::getline(lines, line);) {
            const bool dead = !deadToken.empty() && line.find(deadToken) != std::string::npos;
            (dead ? seen.deadHolders : seen.rest) += line + "\n";
        }
        return seen;
    }

    // How often the act passes the case's place, counted by a victim that lives on (its client
    // is swept afterwards).
    int countPasses(const Case& c) {
        if (c.deadHoldersNames > 0)
            leaveDeadHolder(c.deadHoldersNames);
        // A lock that waits for the parent's lock gets it once its sleeper is there.
        const bool waitsForHeld = c.point == EngineKillPoint::SleeperRegistration;
        auto* sleepers = shared->segment().find<SyncSleepersStorage>("SharedSleepers").first;
        const auto letGo = [&] {
            for (int i = 0; sleepers->sleeperCount() == 0 && i < 20000; ++i)
                ::usleep(1000);
            EXPECT_EQ(UNLOCKED, held->unlock());
        };
        const Ending counted = runVictim(c, 0, {}, waitsForHeld ? letGo : std::function<void()>());
        EXPECT_EQ(3, counted.status) << "the counting victim did not live on";
        sweepingClient().reset();
        if (waitsForHeld) {
            EXPECT_EQ(LOCKED, held->lock(""));
        }
        return counted.passes;
    }

    // Kills a victim at `pass` of the case's place and checks what the next users find.
    void killAtPassAndLook(const Case& c, int pass) {
        const std::string deadToken =
            c.deadHoldersNames > 0 ? leaveDeadHolder(c.deadHoldersNames) : std::string();
        // A refused lock leaves its waiter (a change of its own) before it registers its sleeper.
        const bool withWaiters = c.point != EngineKillPoint::SleeperRegistration;
        Seen before;
        const Ending ending =
            runVictim(c, pass, [&] { before = look(withWaiters, deadToken); }, {});
        ASSERT_EQ(0, ending.status) << "not killed there (3: the act ended before that pass)";
        const Seen after = look(withWaiters, deadToken);
        EXPECT_TRUE(before.rest == after.rest)
            << "the dead process's change stayed: " << firstDifference(before.rest, after.rest);
        // The sweep retires each ended client in a change of its own: whole, or not at all.
        EXPECT_TRUE(after.deadHolders.empty() || after.deadHolders == before.deadHolders)
            << "an ended client's retirement is half done: "
            << firstDifference(before.deadHolders, after.deadHolders);
        EXPECT_TRUE(shared->segment().check_sanity()) << "the free memory is broken";

        sweepingClient().reset();
        EXPECT_EQ(manyHolder ? 2u : 1u, client->clientsDump(true).size());
        const LocksDump locks = client->locksDump(true);
        EXPECT_EQ(1 + static_cast<std::size_t>(heldElsewhere()), locks.size());
        EXPECT_EQ(1u, locks.count("held/resource"));
        // A waiter's place that a killed waiter left goes with the next release of its resource.
        EXPECT_EQ(UNLOCKED, held->unlock());
        EXPECT_EQ(LOCKED, held->lock(""));

        std::vector<std::unique_ptr<HelperProcess>> workers;
        for (int i = 0; i < 3; ++i)
            workers.push_back(
                std::make_unique<HelperProcess>(std::vector<std::string>{"stress", "150"}));
        for (auto& worker : workers) {
            EXPECT_EQ("done violations=0", worker->readLine(std::chrono::seconds(60)));
            EXPECT_EQ(0, worker->wait());
        }
        EXPECT_EQ(used, client->getSizeUsedSharedMemory()) << "memory was lost";
    }

    std::string segmentName;
    LatchKeepClientPtr client;
    std::unique_ptr<SharedSegment> shared;
    LockQueryPtr held;                         // held/resource, the parent's
    std::unique_ptr<HelperProcess> manyHolder; // holds heldElsewhere() names
    std::uint32_t used = 0;                    // bytes in use before each victim
};

TEST_P(KilledInsideTest, TheNextUserFindsTheSegmentAsItWasAndNobodyHoldsConflictingModes) {
    const Case& c = std::get<0>(GetParam());
    client = createLatchKeepClient();
    shared = std::make_unique<SharedSegment>(segmentName, kDefaultSegmentSize);
    placeStressWitness(shared->segment());
    const auto baseline = client->getSizeUsedSharedMemory();
    held = client->getLockQuery({{"held/resource", EXCLUSIVE}}, 0);
    ASSERT_EQ(LOCKED, held->lock(""));
    if (heldElsewhere() > 0) {
        const std::string count = std::to_string(heldElsewhere());
        manyHolder =
            std::make_unique<HelperProcess>(std::vector<std::string>{"hold-names", count, "many/"});
        ASSERT_EQ("held " + count, manyHolder->readLine(std::chrono::seconds(120)));
    }
    used = client->getSizeUsedSharedMemory();

    const int passes = countPasses(c);
    ASSERT_FALSE(HasFailure()) << c.what;
    ASSERT_GT(passes, 0) << c.what << ": the act never passes the place";
    RecordProperty("passes", passes);
    for (int pass = 1; pass <= passes && !HasFailure(); ++pass) {
        SCOPED_TRACE(std::string(c.what) + ", killed at pass " + std::to_string(pass) + " of " +
                     std::to_string(passes));
        killAtPassAndLook(c, pass);
    }

    manyHolder.reset();
    EXPECT_EQ(UNLOCKED, held->unlock());
    sweepingClient().reset();
    EXPECT_TRUE(client->locksDump(true).empty()) << c.what;
    EXPECT_EQ(baseline, client->getSizeUsedSharedMemory()) << c.what << ": memory was lost";
    shared->segment().destroy<StressWitness>(StressWitness::kObjectName);
}

const Case kCases[] = {
    {EngineKillPoint::Allocation, "allocation", newClient, lockFresh},
    {EngineKillPoint::Release, "release", lockOwn, unlockOwn},
    {EngineKillPoint::ContainerInsert, "container insert", newClient, lockFresh},
    {EngineKillPoint::ContainerErase, "container erase", lockOwn, unlockOwn},
    {EngineKillPoint::DetectorEdge, "detector edge", newClient, lockFresh},
    {EngineKillPoint::SleeperRegistration, "sleeper registration", newClient,
     [](Victim& v) {
         v.client->getLockQuery({{"held/resource", EXCLUSIVE}}, 0)->lock("");
     }},
    {EngineKillPoint::TokenRegistration, "token registration", [](Victim&) {}, newClient},
    {EngineKillPoint::Sweep, "sweep", [](Victim&) {}, registerSweeping, 1},
    // The sweep's retirement of a client that held several names, at each block it gives back
    // and each record it erases.
    {EngineKillPoint::Release, "release in a sweep", [](Victim&) {}, registerSweeping, 3},
    {EngineKillPoint::ContainerErase, "erase in a sweep", [](Victim&) {}, registerSweeping, 3},
};

INSTANTIATE_TEST_SUITE_P(EveryPoint, KilledInsideTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(0, kManyNames)),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             std::string name = std::get<0>(info.param).what;
                             for (char& ch : name) {
                                 if (ch == ' ')
                                     ch = '_';
                             }
                             if (std::get<1>(info.param) > 0)
                                 name += "_among_" + std::to_string(std::get<1>(info.param)) +
                                         "_held_names";
                             return name;
                         });

} // namespace
