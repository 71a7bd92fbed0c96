// A process killed inside a change of the segment costs nobody anything: the next user finds the
// segment as it was before that change, the dead client's leftovers go with the next sweep, and
// processes that then hammer the same resources never hold conflicting modes. Each act of a
// client (a lock, a lock beside a reader, a lock taken again, an unlock, a wait and its end, a
// registration, a change of token, a sweep) is ended at every pass it makes through every place
// the engine reports to engineKillPoint, beside a small table and beside thousands of names
// another process holds with free memory between them, so that a kill lands inside an insertion
// into or an erasure from a big table, and a release merges with free memory the act did not
// touch. Real processes, killed with SIGKILL.

#include "engine_caller.h"
#include "engine_environment.h"
#include "forked_caller.h"
#include "segment_description.h"
#include "stress_witness.h"
#include "wait_for_graph_text.h"

#include "lm_lib/authorizer/authorizer_shm.h"
#include "lm_lib/config_store.h"
#include "lm_lib/engine_kill_point.h"
#include "lm_lib/interfaces.h"
#include "lm_lib/non_blocking_lock/shared/shared_multilock_container.h"
#include "lm_lib/shared_segment.h"
#include "local/dead_client_sweep.h"
#include "local/sync_sleepers_storage.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using PassCounts = std::array<int, kEngineKillPointCount>;

// The passes of each place that a counting victim makes, in memory it shares with the parent.
std::atomic<int>* sharedPasses() {
    static void* const counts = ::mmap(nullptr, sizeof(std::atomic<int>) * kEngineKillPointCount,
                                       PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return static_cast<std::atomic<int>*>(counts);
}

// In a forked victim, once armed: counting the passes of every place, or ending itself at pass
// `killAtPass` of `killAtPoint`. Every other process leaves both off.
bool counting = false;
int killAtPoint = -1;
int killAtPass = 0;
int passesSeen = 0;

constexpr const char* kPlaceNames[] = {
    "allocation",         "release",       "container insert",
    "container erase",    "detector edge", "sleeper registration",
    "token registration", "sweep",         "giving back",
};
static_assert(std::size(kPlaceNames) == kEngineKillPointCount, "every place has its name");

} // namespace

void engineKillPoint(EngineKillPoint point) {
    const int index = static_cast<int>(point);
    if (counting)
        sharedPasses()[index].fetch_add(1);
    else if (index == killAtPoint && ++passesSeen == killAtPass)
        ::raise(SIGKILL);
}

namespace {

// The names another process holds through a case of the big table, with as many given back
// between them.
constexpr int kManyNames = 3000;

// What the killed process does: `prepare` with the parent looking on, `act` dying inside it.
struct Victim : EngineCaller {
    ShmDefine::Segment* segment = nullptr; // the parent's mapping, as the victim inherited it
    SyncSleepersStorage::SleepPairPtr sleeper;
};

struct Act {
    const char* what;
    std::function<void(Victim&)> prepare;
    std::function<void(Victim&)> act;
    // Names a client of an ended process holds when the victim starts, for its sweep to retire
    // (0: no such client).
    int deadHoldersNames = 0;
    // The act waits for the parent's lock (its passes are counted till it sleeps).
    bool waits = false;
    // The segment is made with the deadlock detector on: every request searches, every release
    // clears.
    bool detector = false;
};

void PrintTo(const Act& act, std::ostream* out) {
    *out << act.what;
}

// An act beside a small table, or beside kManyNames names held by another process.
using Param = std::tuple<Act, int>;

// The client's own lock taken once more by the same token: a grant counted on the held edge of
// the wait-for graph.
void lockOwnAgain(Victim& victim) {
    victim.client->getLockQuery({{"own/resource", EXCLUSIVE}}, 0)->lock("");
}

void lockHeld(Victim& victim) {
    victim.client->getLockQuery({{"held/resource", EXCLUSIVE}}, 0)->lock("");
}

SyncSleepersStorage& sleepersOf(const Victim& victim) {
    return *victim.segment->find<SyncSleepersStorage>("SharedSleepers").first;
}

std::string ownSleeperId() {
    return std::to_string(::getpid()) + "_waiter";
}

// A sleeper of the victim's, as a lock call that waits holds it.
void addOwnSleeper(Victim& victim) {
    newClient(victim);
    victim.sleeper = sleepersOf(victim).addSleeper(ownSleeperId());
}

class KilledInsideTest : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        EngineEnvironment::instance();
        segmentName = EngineEnvironment::instance().freshSegmentName();
        DeadClientSweep::setInterval(std::chrono::hours(1));
        if (std::get<0>(GetParam()).detector) {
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

    // Forks the victim: it prepares, reports, waits for the word and then acts, ending itself at
    // pass `pass` of the place `point` (-1: counting the passes of every place instead).
    // `onPrepared` runs before the word, `onGo` after it. 0 when the victim died of SIGKILL, else
    // what it ended with (3: the act was done).
    int runVictim(const Act& act, int point, int pass, const std::function<void()>& onPrepared,
                  const std::function<void()>& onGo) {
        Victim victim;
        victim.othersToken = client->getToken();
        victim.segment = &shared->segment();
        const int status = runForkedCall([&] { act.prepare(victim); },
                                         [&] {
                                             counting = point < 0;
                                             killAtPoint = point;
                                             killAtPass = pass;
                                             try {
                                                 act.act(victim);
                                             } catch (...) {
                                                 return 4;
                                             }
                                             counting = false;
                                             killAtPoint = -1;
                                             return 3;
                                         },
                                         onPrepared, onGo);
        return status == 128 + SIGKILL ? 0 : status;
    }

    // How often the act passes each place, counted by a victim that lives on (its client is swept
    // afterwards). An act that waits for the parent's lock counts till it sleeps, then gets it.
    PassCounts countPasses(const Act& act) {
        for (int i = 0; i < kEngineKillPointCount; ++i)
            sharedPasses()[i] = 0;
        if (act.deadHoldersNames > 0)
            leaveDeadHolder(act.deadHoldersNames);
        PassCounts counts{};
        const auto snapshot = [&] {
            for (int i = 0; i < kEngineKillPointCount; ++i)
                counts[i] = sharedPasses()[i].load();
        };
        auto* sleepers = shared->segment().find<SyncSleepersStorage>("SharedSleepers").first;
        const auto letGo = [&] {
            for (int i = 0; sleepers->sleeperCount() == 0 && i < 20000; ++i)
                ::usleep(1000);
            snapshot();
            EXPECT_EQ(UNLOCKED, held->unlock());
        };
        EXPECT_EQ(3, runVictim(act, -1, 0, {}, act.waits ? letGo : std::function<void()>()))
            << "the counting victim did not live on";
        if (!act.waits)
            snapshot();
        sweepingClient().reset();
        if (act.waits) {
            EXPECT_EQ(LOCKED, held->lock(""));
        }
        return counts;
    }

    // Everything the segment holds, with the lines that name an ended client's token apart.
    struct Seen {
        std::string rest;
        std::string deadHolders;
    };
    Seen look(bool withWaits, const std::string& deadToken) {
        Seen seen;
        std::istringstream lines(describe(*client, shared->segment(), withWaits));
        for (std::string line; std::getline(lines, line);) {
            const bool dead = !deadToken.empty() && line.find(deadToken) != std::string::npos;
            (dead ? seen.deadHolders : seen.rest) += line + "\n";
        }
        return seen;
    }

    // Kills a victim at `pass` of `point` and checks what the next users find.
    void killAtPassAndLook(const Act& act, int point, int pass) {
        const std::string deadToken =
            act.deadHoldersNames > 0 ? leaveDeadHolder(act.deadHoldersNames) : std::string();
        // A refused lock leaves its waiter and its sleeper (changes of their own) before it tries
        // again.
        const bool withWaits = !act.waits;
        Seen before;
        ASSERT_EQ(0, runVictim(act, point, pass, [&] { before = look(withWaits, deadToken); }, {}))
            << "not killed there (3: the act was done before that pass)";
        EXPECT_TRUE(shared->segment().check_sanity()) << "the free memory is broken";
        // Nothing that the dead process's change left in memory it gave back may be followed.
        poisonFreeMemory(shared->segment());
        const Seen after = look(withWaits, deadToken);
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

        for (auto& worker : stressWorkers)
            worker->writeLine("go");
        for (auto& worker : stressWorkers) {
            EXPECT_EQ("done violations=0", worker->readLine(std::chrono::seconds(60)));
            EXPECT_EQ("gone", worker->readLine());
        }
        EXPECT_EQ(used, settledMemoryInUse(*client, shared->segment())) << "memory was lost";
    }

    std::string segmentName;
    LatchKeepClientPtr client;
    std::unique_ptr<SharedSegment> shared;
    LockQueryPtr held;                         // held/resource, the parent's
    std::unique_ptr<HelperProcess> manyHolder; // holds heldElsewhere() names
    // Processes that hammer the stress resources, each time they are told, with clients of their
    // own that are gone when they are done.
    std::vector<std::unique_ptr<HelperProcess>> stressWorkers;
    std::uint32_t used = 0; // bytes in use before each victim
};

TEST_P(KilledInsideTest, TheNextUserFindsTheSegmentAsItWasAndNobodyHoldsConflictingModes) {
    const Act& act = std::get<0>(GetParam());
    client = createLatchKeepClient();
    shared = std::make_unique<SharedSegment>(segmentName, kDefaultSegmentSize);
    placeStressWitness(shared->segment());
    const auto baseline = client->getSizeUsedSharedMemory();
    held = client->getLockQuery({{"held/resource", EXCLUSIVE}}, 0);
    ASSERT_EQ(LOCKED, held->lock(""));
    if (heldElsewhere() > 0)
        manyHolder = holdNamesWithGaps(heldElsewhere());
    used = settledMemoryInUse(*client, shared->segment());
    for (int i = 0; i < 3; ++i)
        stressWorkers.push_back(
            std::make_unique<HelperProcess>(std::vector<std::string>{"stress-each", "150"}));

    const PassCounts passes = countPasses(act);
    ASSERT_FALSE(HasFailure()) << act.what;
    int kills = 0;
    for (int point = 0; point < kEngineKillPointCount && !HasFailure(); ++point) {
        RecordProperty(kPlaceNames[point], passes[point]);
        for (int pass = 1; pass <= passes[point] && !HasFailure(); ++pass, ++kills) {
            SCOPED_TRACE(std::string(act.what) + ", killed at " + kPlaceNames[point] + ", pass " +
                         std::to_string(pass) + " of " + std::to_string(passes[point]));
            killAtPassAndLook(act, point, pass);
        }
    }
    EXPECT_GT(kills, 0) << act.what << ": the act passes no place";

    for (auto& worker : stressWorkers) {
        worker->closeInput();
        EXPECT_EQ(0, worker->wait());
    }
    if (manyHolder) {
        manyHolder->closeInput();
        EXPECT_EQ(0, manyHolder->wait());
    }
    EXPECT_EQ(UNLOCKED, held->unlock());
    sweepingClient().reset();
    EXPECT_TRUE(client->locksDump(true).empty()) << act.what;
    EXPECT_EQ(baseline, client->getSizeUsedSharedMemory()) << act.what << ": memory was lost";
    shared->segment().destroy<StressWitness>(StressWitness::kObjectName);
}

const Act kActs[] = {
    {"lock", newClient, lockFresh},
    {"unlock", lockOwn, [](Victim& v) { v.query->unlock(); }},
    {"lock beside a reader", readByAnotherToken, [](Victim& v) { v.query->lock(""); }},
    {"unlock of a shared hold", readByBothTokens, [](Victim& v) { v.query->unlock(); }},
    {"wait", newClient, lockHeld, 0, true},
    {"end of a wait", addOwnSleeper,
     [](Victim& v) { sleepersOf(v).removeSleeper(ownSleeperId(), v.sleeper); }},
    {"registration", [](Victim&) {}, newClient},
    {"new token", lockOwn, [](Victim& v) { v.client->createToken(); }},
    {"another token", lockOwn, [](Victim& v) { v.client->setToken(v.othersToken); }},
    {"sweep", [](Victim&) {}, registerSweeping, 3},
    {"lock with detection", newClient, lockFresh, 0, false, true},
    {"wait with detection", newClient, lockHeld, 0, true, true},
    {"lock again with detection", lockOwn, lockOwnAgain, 0, false, true},
    {"unlock with detection", lockOwn, [](Victim& v) { v.query->unlock(); }, 0, false, true},
};

INSTANTIATE_TEST_SUITE_P(EveryAct, KilledInsideTest,
                         ::testing::Combine(::testing::ValuesIn(kActs),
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
