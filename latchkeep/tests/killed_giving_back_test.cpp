// A process killed while the release of all its locks gives back thousands of blocks, more than
// the undo journal holds the records of, loses none of them: whoever takes the segment next gives
// back what the dead process had left, and once its token's names are swept the memory in use is
// what it was before. The victim holds thousands of names and is killed with SIGKILL at a spread of
// the blocks its unlockAll gives back (before and after its change stands with blocks still to give
// back), at the marking of those blocks and at the clearing of their map, and the process that
// then gives them back is killed in its turn; with the deadlock detector off and on.

#include "engine_caller.h"
#include "engine_environment.h"
#include "forked_caller.h"

#include "lm_lib/config_store.h"
#include "lm_lib/engine_kill_point.h"
#include "lm_lib/interfaces.h"
#include "lm_lib/shared_segment.h"
#include "local/dead_client_sweep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// What a victim does at the places it passes, once armed: count them in memory it shares with
// the parent, or end itself at pass `killAtPass` of `killAtPoint`.
struct PassCounts {
    std::atomic<int> releases{0};
    std::atomic<int> givingBack{0};
    std::atomic<int> releasesBeforeGivingBack{0}; // the releases before the first marking
};
PassCounts* sharedCounts() {
    static void* const counts = ::mmap(nullptr, sizeof(PassCounts), PROT_READ | PROT_WRITE,
                                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return static_cast<PassCounts*>(counts);
}

bool counting = false;
EngineKillPoint killAtPoint = EngineKillPoint::Release;
int killAtPass = 0;             // 0: none
bool countAfterMarking = false; // count the passes of a release only once blocks were marked
bool marked = false;
int passesSeen = 0;

} // namespace

void engineKillPoint(EngineKillPoint point) {
    if (counting) {
        PassCounts* counts = sharedCounts();
        if (point == EngineKillPoint::Release)
            counts->releases.fetch_add(1);
        if (point == EngineKillPoint::GivingBack && counts->givingBack.fetch_add(1) == 0)
            counts->releasesBeforeGivingBack.store(counts->releases.load());
        return;
    }
    marked = marked || point == EngineKillPoint::GivingBack;
    if (killAtPass > 0 && point == killAtPoint && (marked || !countAfterMarking) &&
        ++passesSeen == killAtPass)
        ::raise(SIGKILL);
}

namespace {

struct Mode {
    const char* what;
    int names;     // the victim holds
    bool detector; // every request searches, every release clears
};

void PrintTo(const Mode& mode, std::ostream* out) {
    *out << mode.what;
}

// Names the parent holds throughout, among which the victim's blocks lie.
constexpr int kParentsNames = 100;

// Locks `count` names of `prefix` and a number, a query each.
void lockNames(LatchKeepClientInterface& client, const std::string& prefix, int count) {
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(LOCKED,
                  client.getLockQuery({{prefix + std::to_string(i), EXCLUSIVE}}, 0)->lock(""));
}

class KilledGivingBackTest : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override {
        const std::string segmentName = EngineEnvironment::instance().freshSegmentName();
        DeadClientSweep::setInterval(std::chrono::hours(1));
        if (GetParam().detector) {
            ConfigStore::set("deadlock.check_period", "1");
            ConfigStore::set("deadlock.clear_period", "1");
        }
        client = createLatchKeepClient();
        shared = std::make_unique<SharedSegment>(segmentName, kDefaultSegmentSize);
        LockRequestSet names;
        for (int i = 0; i < kParentsNames; ++i)
            names.emplace("parent/" + std::to_string(i), EXCLUSIVE);
        held = client->getLockQuery(names, 0);
        ASSERT_EQ(LOCKED, held->lock(""));
    }
    void TearDown() override {
        ConfigStore::set("deadlock.check_period", "0");
        ConfigStore::set("deadlock.clear_period", "0");
        DeadClientSweep::setInterval(std::chrono::seconds(1));
    }

    // Forks a victim that locks the mode's names (`prefix` and a number) one query each and
    // releases them all with unlockAll, armed to end itself at pass `pass` of `point` (0: to count
    // the passes instead; below 0: neither). Its exit status: 128 + SIGKILL when it died there, 3
    // when the call was done.
    int runVictim(EngineKillPoint point, int pass, const std::string& prefix = "victim/",
                  bool afterMarking = false) {
        EngineCaller victim;
        std::vector<LockQueryPtr> queries;
        return runForkedCall(
            [&] {
                newClient(victim);
                for (int i = 0; i < GetParam().names; ++i) {
                    queries.push_back(
                        victim.client->getLockQuery({{prefix + std::to_string(i), EXCLUSIVE}}, 0));
                    if (queries.back()->lock("") != LOCKED)
                        ::_exit(5);
                }
            },
            [&] {
                counting = pass == 0;
                killAtPoint = point;
                killAtPass = pass;
                countAfterMarking = afterMarking;
                marked = false; // the parent's own releases may have marked blocks
                passesSeen = 0;
                victim.client->unlockAll();
                counting = false;
                killAtPass = 0;
                return 3;
            },
            {}, {});
    }

    // Forks a process whose first transaction finds the dead victim's change, armed to end itself
    // at pass `pass` of a release. Its status as runVictim's.
    int runKilledSuccessor(int pass) {
        return runForkedCall([] {},
                             [&] {
                                 killAtPoint = EngineKillPoint::Release;
                                 killAtPass = pass;
                                 countAfterMarking = false;
                                 passesSeen = 0;
                                 createLatchKeepClient();
                                 return 3;
                             },
                             {}, {});
    }

    // The memory in use once the dead are swept.
    std::uint32_t settledAfterSweep() {
        sweepingClient().reset();
        return settledMemoryInUse(*client, shared->segment());
    }

    // What the next users find after `killed`: a sound free list, and once the dead victim's
    // names are swept, only the parent's names held and `expected` bytes in use.
    void expectNothingLost(std::uint32_t expected, const std::function<void()>& killed) {
        killed();
        EXPECT_TRUE(shared->segment().check_sanity()) << "the free memory is broken";
        const std::uint32_t found = settledAfterSweep();
        EXPECT_TRUE(shared->segment().check_sanity()) << "the sweep broke the free memory";
        EXPECT_EQ(static_cast<std::size_t>(kParentsNames), client->locksDump(true).size());
        EXPECT_EQ(expected, found) << "memory was lost";
    }

    LatchKeepClientPtr client;
    std::unique_ptr<SharedSegment> shared;
    LockQueryPtr held;
};

TEST_P(KilledGivingBackTest, NoBlockIsLostWhereverTheReleaseOfThousandsOfNamesIsKilled) {
    PassCounts* counts = sharedCounts();
    counts->releases = 0;
    counts->givingBack = 0;
    counts->releasesBeforeGivingBack = 0;
    ASSERT_EQ(3, runVictim(EngineKillPoint::Release, 0)) << "the counting victim did not live on";
    sweepingClient().reset();
    const int releases = counts->releases.load();
    const int marked = counts->releasesBeforeGivingBack.load();
    RecordProperty("releases", releases);
    RecordProperty("releases before the marking", marked);
    ASSERT_EQ(2, counts->givingBack.load())
        << "the unlockAll of " << GetParam().names
        << " names gives back no more blocks than the journal holds";
    ASSERT_LT(marked, releases - 100);
    // The memory in use once a victim's names are gone: the tables that they grew keep part of
    // their room once emptied (they halve at an eighth full), as much as the most names they held
    // at once asks.
    const std::uint32_t afterVictim = settledAfterSweep();

    // Releases before the marking, and a spread of those after it (their number varies a little
    // from one victim to the next with the detector on), the victim's own and those of the process
    // that gives back what it left when that one is killed in its turn.
    const int left = releases - marked;
    for (const int pass : {1, marked / 2}) {
        SCOPED_TRACE("killed at release " + std::to_string(pass) + " of " + std::to_string(marked) +
                     " before the marking");
        expectNothingLost(afterVictim, [&] {
            ASSERT_EQ(128 + SIGKILL, runVictim(EngineKillPoint::Release, pass));
        });
    }
    for (const int pass : {1, 2, 3, left / 10, left / 4, left / 2, left * 3 / 4, left * 9 / 10}) {
        SCOPED_TRACE("killed at release " + std::to_string(pass) + " of about " +
                     std::to_string(left) + " after the marking");
        expectNothingLost(afterVictim, [&] {
            ASSERT_EQ(128 + SIGKILL, runVictim(EngineKillPoint::Release, pass, "victim/", true));
        });
    }
    for (const int pass : {1, left / 3}) {
        SCOPED_TRACE("the next process killed at its release " + std::to_string(pass));
        expectNothingLost(afterVictim, [&] {
            ASSERT_EQ(128 + SIGKILL, runVictim(EngineKillPoint::Release, 10, "victim/", true));
            ASSERT_EQ(128 + SIGKILL, runKilledSuccessor(pass));
        });
    }
    // Killed at the marking, the victim's change is undone and its marks stay in the map until the
    // next change that marks blocks clears them: a release of names locked before and after the
    // victim's, which gives back blocks on both sides of them, then gives back only its own (the
    // memory expected is what a process that died holding the victim's names leaves). Killed at
    // the clearing of the map, its release stands.
    const auto around = [&](const std::function<void()>& between) {
        LatchKeepClientPtr other = createLatchKeepClient();
        lockNames(*other, "before/", GetParam().names / 2);
        between();
        lockNames(*other, "after/", GetParam().names / 2);
        other->unlockAll();
    };
    for (const int pass : {1, 2}) {
        SCOPED_TRACE("killed at the " + std::string(pass == 1 ? "marking" : "clearing of the map"));
        around([&] {
            if (pass == 1)
                leaveDeadHolder(GetParam().names);
            else
                ASSERT_EQ(3, runVictim(EngineKillPoint::Release, -1));
        });
        const std::uint32_t expected = settledAfterSweep();
        expectNothingLost(expected, [&] {
            around([&] { ASSERT_EQ(128 + SIGKILL, runVictim(EngineKillPoint::GivingBack, pass)); });
        });
    }
}

const Mode kModes[] = {
    {"detector off", 6000, false},
    {"detector on", 2000, true},
};

INSTANTIATE_TEST_SUITE_P(Detector, KilledGivingBackTest, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return std::string(info.param.detector ? "On" : "Off");
                         });

} // namespace
