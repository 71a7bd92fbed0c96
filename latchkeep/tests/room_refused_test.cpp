// A call that runs out of room costs nobody anything: each call of a client (a lock, a lock of
// many names, an unlock, the release of everything, a registration, a change of token, a sweep,
// each with the deadlock detector off and on) is refused a block of the segment's free memory, or a
// record of its undo journal, at every pass it makes there and at each one after it, beside a small
// table and beside thousands of names another process holds with free memory between them. The
// call must fail with the error that names shm.start_size, and leave the segment exactly as it
// found it: the same resources, holders, clients, waiters and wait-for graph, the same memory in
// use, a sound free list, and every name lockable afterwards.
//
// A call refused room at one pass alone, and given it at every other, may go on: a shrink that
// finds no room in the journal keeps its block, a table grows only when room is left, an operation
// that found the segment full is tried once more after a sweep. Each call beside the small table is
// refused each of its passes so, one at a time: it either fails as above, or finishes exactly as
// the same call given all its room (the same resources, holders, clients, waiters and wait-for
// graph; its memory may differ only by a block it kept unshrunk, and all of it is back once
// everything is released). A call that the engine tries once more after making room always
// finishes. The calls run in forked processes.

#include "engine_caller.h"
#include "engine_environment.h"
#include "forked_caller.h"
#include "segment_description.h"

#include "lm_lib/config_store.h"
#include "lm_lib/deadlock_detector/deadlock_detector.h"
#include "lm_lib/engine_room_refusal.h"
#include "lm_lib/exceptions.h"
#include "lm_lib/interfaces.h"
#include "lm_lib/non_blocking_lock/shared/shared_multilock_container.h"
#include "lm_lib/segment_journal.h"
#include "lm_lib/shared_segment.h"
#include "local/dead_client_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// In a forked caller, once armed (the engine's refusal): the requests for `refusedRoom` from pass
// `refuseFrom` on are refused, or with `onePassAlone` that pass's request alone. The segment's
// memory stays full once it is; the journal's room runs out in one transaction, for every record
// it writes from there on, and the transactions after it (another attempt, the release of what the
// call had taken) have room again. Every other process refuses nothing; a counting caller counts
// its passes in memory it shares with the parent.
EngineRoom refusedRoom = EngineRoom::Memory;
int refuseFrom = 0; // 0: off
bool onePassAlone = false;
bool counting = false;
int passesSeen = 0;
std::uint64_t refusingTransaction = 0;

std::atomic<int>* sharedPasses() {
    static void* const count = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return static_cast<std::atomic<int>*>(count);
}

bool refuseRoom(EngineRoom room) {
    if (room != refusedRoom || (refuseFrom == 0 && !counting))
        return false;
    ++passesSeen;
    if (counting) {
        sharedPasses()->store(passesSeen);
        return false;
    }
    if (passesSeen < refuseFrom)
        return false;
    if (onePassAlone)
        return passesSeen == refuseFrom;
    if (room == EngineRoom::Memory)
        return true;
    if (refusingTransaction == 0)
        refusingTransaction = SegmentTransaction::outermostBegun();
    return refusingTransaction == SegmentTransaction::outermostBegun();
}

// How a forked caller's clients are named in the segment, told to the parent in memory they share:
// its process (the ids of its clients begin with it), and the tokens of its clients (the first
// one's before and after the call).
struct CallerNames {
    pid_t pid;
    char tokenBefore[40];
    char tokenAfter[40];
    char secondToken[40];
};
CallerNames* const callerNames = static_cast<CallerNames*>(::mmap(
    nullptr, sizeof(CallerNames), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));

void copyToken(char (&to)[40], const LatchKeepClientPtr& client) {
    std::memset(to, 0, sizeof to);
    if (client)
        std::strncpy(to, client->getToken().c_str(), sizeof to - 1);
}

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty())
        return;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// A description with the caller's client ids and tokens in words, its lines sorted: the same for
// two callers that left the segment the same.
std::string withCallerNamed(const std::string& description, const CallerNames& names) {
    std::string text = description;
    replaceAll(text, names.tokenAfter, "<token>");
    replaceAll(text, names.tokenBefore, "<former token>");
    replaceAll(text, names.secondToken, "<second token>");
    const std::string idStart = std::to_string(names.pid) + "_";
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        for (std::size_t at = line.find(idStart); at != std::string::npos;
             at = line.find(idStart, at + 1)) {
            if (at == 0 || line[at - 1] == ' ')
                line.replace(at, line.find(' ', at) - at, "<caller's client>");
        }
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& line : lines)
        sorted += line + "\n";
    return sorted;
}

// A name another process holds through a case of the big table, with as many given back between
// them.
constexpr int kManyNames = 3000;

using Caller = EngineCaller;

struct Call {
    const char* what;
    std::function<void(Caller&)> prepare;
    std::function<void(Caller&)> call;
    // Names a client of an ended process holds when the caller starts, for its sweep to retire.
    int deadHoldersNames = 0;
    bool detector = false;
    // Made beside the big table too, and refused one pass alone (a call of many names is there once
    // per name, which one name shows).
    bool besideBigTable = true;
    // Gives back what it holds, which the engine does not try again: a refused record it cannot do
    // without fails it. Every other call is tried once more after a sweep, and so finishes whenever
    // one pass alone is refused.
    bool release = false;
    // Refused one pass alone only: from a pass on, its refusals are those of the calls above (a
    // change of token, a release with detection).
    bool onePassAloneOnly = false;
};

void PrintTo(const Call& call, std::ostream* out) {
    *out << call.what;
}

LatchKeepResult lockNames(Caller& caller, const std::string& prefix, int count) {
    LockRequestSet requests;
    for (int i = 0; i < count; ++i)
        requests.emplace(prefix + std::to_string(i), EXCLUSIVE);
    caller.query = caller.client->getLockQuery(requests, 0);
    return caller.query->lock("");
}

void lockTenFresh(Caller& caller) {
    lockNames(caller, "fresh/resource", 10);
}

// Five names of the caller's own, one of them in a query of its own.
void lockSeveralOwn(Caller& caller) {
    lockOwn(caller);
    ASSERT_EQ(LOCKED, lockNames(caller, "own/more", 4));
}

const Call kCalls[] = {
    {"registration", [](Caller&) {}, newClient},
    {"lock", newClient, lockFresh},
    {"lock of ten names", newClient, lockTenFresh, 0, false, false},
    {"lock beside a reader", readByAnotherToken, [](Caller& c) { c.query->lock(""); }},
    {.what = "unlock",
     .prepare = lockOwn,
     .call = [](Caller& c) { c.query->unlock(); },
     .release = true},
    {.what = "unlock of a shared hold",
     .prepare = readByBothTokens,
     .call = [](Caller& c) { c.query->unlock(); },
     .release = true},
    {.what = "unlockAll",
     .prepare = lockSeveralOwn,
     .call = [](Caller& c) { c.client->unlockAll(); },
     .release = true},
    {"new token", lockOwn, [](Caller& c) { c.client->createToken(); }},
    {"another token", lockOwn, [](Caller& c) { c.client->setToken(c.othersToken); }},
    {"sweep", [](Caller&) {}, registerSweeping, 3},
    {"lock with detection", newClient, lockFresh, 0, true},
    {"lock of ten names with detection", newClient, lockTenFresh, 0, true, false},
    {"lock again with detection", lockOwn, [](Caller& c) { c.query->lock(""); }, 0, true},
    {.what = "unlock with detection",
     .prepare = lockOwn,
     .call = [](Caller& c) { c.query->unlock(); },
     .detector = true,
     .release = true},
    {.what = "unlockAll with detection",
     .prepare = lockSeveralOwn,
     .call = [](Caller& c) { c.client->unlockAll(); },
     .detector = true,
     .release = true},
    // A change of token retires the former one: its locks go, and the graph's clear comes last.
    {.what = "new token with detection",
     .prepare = lockOwn,
     .call = [](Caller& c) { c.client->createToken(); },
     .detector = true,
     .onePassAloneOnly = true},
    {.what = "another token with detection",
     .prepare = lockOwn,
     .call = [](Caller& c) { c.client->setToken(c.othersToken); },
     .detector = true,
     .onePassAloneOnly = true},
};

// How the forked caller ended.
enum Outcome {
    kDone = 3,          // the call went through: it asked for no more room than was given
    kOtherFailure = 4,  // it failed otherwise (what, on the standard error)
    kRefusedAsFull = 5, // it failed with the error that names the segment's size
};

using Param = std::tuple<Call, EngineRoom, int>;

// How the caller is refused room.
enum class Refusal {
    FromPassOn,   // at a pass and at each one after it
    OnePassAlone, // at a pass, and given it at every other
};

class RoomRefusedTest : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        EngineEnvironment::instance();
        segmentName = EngineEnvironment::instance().freshSegmentName();
        DeadClientSweep::setInterval(std::chrono::hours(1));
        if (call().detector) {
            ConfigStore::set("deadlock.check_period", "1");
            ConfigStore::set("deadlock.clear_period", "1");
        }
    }
    void TearDown() override {
        ConfigStore::set("deadlock.check_period", "0");
        ConfigStore::set("deadlock.clear_period", "0");
        DeadClientSweep::setInterval(std::chrono::seconds(1));
    }

    const Call& call() const { return std::get<0>(GetParam()); }
    EngineRoom room() const { return std::get<1>(GetParam()); }
    int heldElsewhere() const { return std::get<2>(GetParam()); }

    // The description of the segment, apart from the lines that name `deadToken` (a sweep
    // retires an ended client in a change of its own, which a refusal of the call that made the
    // sweep does not take back).
    std::string describeLiving(const std::string& deadToken, std::string* dead = nullptr) {
        std::string living;
        std::istringstream lines(describe(*client, shared->segment()));
        for (std::string line; std::getline(lines, line);) {
            const bool isDead = !deadToken.empty() && line.find(deadToken) != std::string::npos;
            if (!isDead)
                living += line + "\n";
            else if (dead != nullptr)
                *dead += line + "\n";
        }
        return living;
    }

    // Forks the caller: it prepares, and on the word makes the call with room refused at pass
    // `from` as `refusal` says (0: counting its passes instead), and tells its names
    // (callerNames). `onPrepared` runs before the word.
    int runCaller(int from, const std::function<void()>& onPrepared,
                  Refusal refusal = Refusal::FromPassOn) {
        Caller caller;
        caller.othersToken = client->getToken();
        return runForkedCall([&] { call().prepare(caller); },
                             [&] {
                                 callerNames->pid = ::getpid();
                                 copyToken(callerNames->tokenBefore, caller.client);
                                 engineRoomRefusal = refuseRoom;
                                 refusedRoom = room();
                                 refuseFrom = from > 0 ? from : 0;
                                 onePassAlone = refusal == Refusal::OnePassAlone;
                                 counting = from == 0;
                                 const int outcome = makeCall(caller);
                                 engineRoomRefusal = nullptr;
                                 copyToken(callerNames->tokenAfter, caller.client);
                                 copyToken(callerNames->secondToken, caller.second);
                                 return outcome;
                             },
                             onPrepared, {});
    }

    // The call, and how it ended.
    int makeCall(Caller& caller) const {
        try {
            call().call(caller);
            return kDone;
        } catch (const LatchKeepException& e) {
            if (std::strstr(e.what(), "shm.start_size") != nullptr)
                return kRefusedAsFull;
            std::cerr << "failed with: " << e.what() << std::endl;
        } catch (const std::exception& e) {
            std::cerr << "failed with: " << e.what() << std::endl;
        }
        return kOtherFailure;
    }

    // The table the calls are made beside: a name of the test's client, and those of the big table.
    void makeTable() {
        client = createLatchKeepClient();
        shared = std::make_unique<SharedSegment>(segmentName, kDefaultSegmentSize);
        held = client->getLockQuery({{"held/resource", EXCLUSIVE}}, 0);
        ASSERT_EQ(LOCKED, held->lock(""));
        if (heldElsewhere() > 0)
            manyHolder = holdNamesWithGaps(heldElsewhere());
    }

    // Whatever a caller left goes with a sweep: the segment is idle again and the name it asked
    // for is free.
    void sweepToIdle(const std::string& idleState) {
        sweepingClient().reset();
        ASSERT_EQ(idleState, describe(*client, shared->segment(), false));
        const LockQueryPtr fresh = client->getLockQuery({{"fresh/resource0", EXCLUSIVE}}, 0);
        ASSERT_EQ(LOCKED, fresh->lock(""));
        ASSERT_EQ(UNLOCKED, fresh->unlock());
    }

    // The callers' blocks may have come back in other places, where the heap hands a block out
    // whole rather than leave a rest too small to stand alone: less than the smallest block.
    void expectMemoryBack(std::uint32_t idle) {
        const std::uint32_t used = settledMemoryInUse(*client, shared->segment());
        EXPECT_LT(used > idle ? used - idle : idle - used, 32u) << "memory was lost";
    }

    // Gives back the table and checks that nothing of the calls is left.
    void releaseTable() {
        sweepingClient().reset();
        EXPECT_EQ(UNLOCKED, held->unlock());
        if (manyHolder) {
            manyHolder->closeInput();
            EXPECT_EQ(0, manyHolder->wait());
        }
        client->unlockAll();
        EXPECT_TRUE(client->locksDump(true).empty());
        EXPECT_TRUE(shared->segment().check_sanity());
    }

    std::string segmentName;
    LatchKeepClientPtr client;
    std::unique_ptr<SharedSegment> shared;
    LockQueryPtr held;
    std::unique_ptr<HelperProcess> manyHolder;
};

TEST_P(RoomRefusedTest, ACallRefusedRoomAtAnyPassFailsNamingTheSizeAndLeavesTheSegmentAsItWas) {
    ASSERT_NO_FATAL_FAILURE(makeTable());
    const std::uint32_t idle = settledMemoryInUse(*client, shared->segment());
    // The wait-for graph keeps the vertices of names and tokens until a clear: left out.
    const std::string idleState = describe(*client, shared->segment(), false);

    sharedPasses()->store(0);
    if (call().deadHoldersNames > 0)
        leaveDeadHolder(call().deadHoldersNames);
    ASSERT_EQ(kDone, runCaller(0, [] {})) << "the call fails with all the room it asks for";
    sweepingClient().reset();
    const int passes = sharedPasses()->load();
    if (room() == EngineRoom::Journal) {
        ASSERT_GT(passes, 0) << call().what << ": the call changes nothing";
    }
    RecordProperty("passes", passes);

    for (int from = 1; from <= passes && !HasFailure(); ++from) {
        SCOPED_TRACE(std::string(call().what) + ", room refused from pass " + std::to_string(from) +
                     " of " + std::to_string(passes));
        const std::string deadToken =
            call().deadHoldersNames > 0 ? leaveDeadHolder(call().deadHoldersNames) : std::string();
        std::string before;
        std::string deadBefore;
        std::uint32_t usedBefore = 0;
        const int outcome = runCaller(from, [&] {
            before = describeLiving(deadToken, &deadBefore);
            usedBefore = client->getSizeUsedSharedMemory();
        });
        ASSERT_TRUE(outcome == kRefusedAsFull || outcome == kDone)
            << "the call did not fail as a full segment (" << outcome << ")";
        ASSERT_TRUE(shared->segment().check_sanity()) << "the free memory is broken";
        if (outcome == kRefusedAsFull) {
            poisonFreeMemory(shared->segment());
            std::string deadAfter;
            const std::string after = describeLiving(deadToken, &deadAfter);
            ASSERT_TRUE(before == after)
                << "the refused call changed the segment: " << firstDifference(before, after);
            ASSERT_TRUE(deadAfter.empty() || deadAfter == deadBefore)
                << "an ended client's retirement is half done: "
                << firstDifference(deadBefore, deadAfter);
            if (deadAfter == deadBefore) {
                ASSERT_EQ(usedBefore, client->getSizeUsedSharedMemory()) << "memory was lost";
            }
        }
        ASSERT_NO_FATAL_FAILURE(sweepToIdle(idleState));
    }
    expectMemoryBack(idle);
    releaseTable();
}

class RoomRefusedAtOnePassTest : public RoomRefusedTest {};

TEST_P(RoomRefusedAtOnePassTest,
       ACallRefusedRoomAtOnePassAloneFailsAsAtAnyPassOrFinishesAsIfGivenIt) {
    ASSERT_NO_FATAL_FAILURE(makeTable());
    const std::uint32_t idle = settledMemoryInUse(*client, shared->segment());
    const std::string idleState = describe(*client, shared->segment(), false);

    // The call given all its room, and what it leaves.
    sharedPasses()->store(0);
    const std::string firstDead =
        call().deadHoldersNames > 0 ? leaveDeadHolder(call().deadHoldersNames) : std::string();
    ASSERT_EQ(kDone, runCaller(0, [] {})) << "the call fails with all the room it asks for";
    const int passes = sharedPasses()->load();
    if (room() == EngineRoom::Journal) {
        ASSERT_GT(passes, 0) << call().what << ": the call changes nothing";
    }
    RecordProperty("passes", passes);
    poisonFreeMemory(shared->segment());
    const std::string given = withCallerNamed(describeLiving(firstDead), *callerNames);
    const std::uint32_t usedGiven = client->getSizeUsedSharedMemory();
    sweepingClient().reset();

    for (int pass = 1; pass <= passes && !HasFailure(); ++pass) {
        SCOPED_TRACE(std::string(call().what) + ", room refused at pass " + std::to_string(pass) +
                     " alone, of " + std::to_string(passes));
        const std::string deadToken =
            call().deadHoldersNames > 0 ? leaveDeadHolder(call().deadHoldersNames) : std::string();
        std::string before;
        std::string deadBefore;
        std::uint32_t usedBefore = 0;
        const int outcome = runCaller(
            pass,
            [&] {
                before = describeLiving(deadToken, &deadBefore);
                usedBefore = client->getSizeUsedSharedMemory();
            },
            Refusal::OnePassAlone);
        ASSERT_TRUE(outcome == kRefusedAsFull || outcome == kDone)
            << "the call did not fail as a full segment (" << outcome << ")";
        if (!call().release) {
            ASSERT_EQ(kDone, outcome) << "one refused pass failed a call that is tried again";
        }
        ASSERT_TRUE(shared->segment().check_sanity()) << "the free memory is broken";
        poisonFreeMemory(shared->segment());
        std::string deadAfter;
        const std::string after = describeLiving(deadToken, &deadAfter);
        if (outcome == kRefusedAsFull) {
            ASSERT_TRUE(before == after)
                << "the refused call changed the segment: " << firstDifference(before, after);
            ASSERT_EQ(usedBefore, client->getSizeUsedSharedMemory()) << "memory was lost";
        } else {
            const std::string finished = withCallerNamed(after, *callerNames);
            ASSERT_TRUE(given == finished) << "the call finished otherwise than given its room: "
                                           << firstDifference(given, finished);
            // A block it kept unshrunk; blocks come back elsewhere, in a rest too small to stand
            // alone.
            ASSERT_GT(client->getSizeUsedSharedMemory() + 32u, usedGiven) << "memory was lost";
        }
        // A sweep the call made retires an ended client whole, or leaves it for the next.
        ASSERT_TRUE(deadAfter.empty() || deadAfter == deadBefore)
            << "an ended client's retirement is half done: "
            << firstDifference(deadBefore, deadAfter);

        // A change of the tables (the fresh name's) gives back a block kept unshrunk, and the
        // memory is all back.
        ASSERT_NO_FATAL_FAILURE(sweepToIdle(idleState));
        expectMemoryBack(idle);
    }
    releaseTable();
}

// Under the sanitizers the big table's cases take many minutes; the plain build runs them.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Each call with each room refused, beside a small table and (where it tells more) the big one.
std::vector<Param> everyCase() {
    std::vector<Param> cases;
    for (const Call& call : kCalls) {
        if (call.onePassAloneOnly)
            continue;
        for (const EngineRoom room : {EngineRoom::Memory, EngineRoom::Journal}) {
            cases.emplace_back(call, room, 0);
            if (call.besideBigTable && !kSanitized)
                cases.emplace_back(call, room, kManyNames);
        }
    }
    return cases;
}

std::string caseName(const ::testing::TestParamInfo<Param>& info) {
    std::string name = std::get<0>(info.param).what;
    for (char& ch : name) {
        if (ch == ' ')
            ch = '_';
    }
    name +=
        std::get<1>(info.param) == EngineRoom::Memory ? "_refused_memory" : "_refused_journal_room";
    if (std::get<2>(info.param) > 0)
        name += "_among_" + std::to_string(std::get<2>(info.param)) + "_held_names";
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryCall, RoomRefusedTest, ::testing::ValuesIn(everyCase()), caseName);

// Each call of one name with each room refused one pass alone, beside the small table alone: the
// big one adds passes of the same kinds at several times the cost.
std::vector<Param> onePassCases() {
    std::vector<Param> cases;
    for (const Call& call : kCalls) {
        if (!call.besideBigTable)
            continue;
        for (const EngineRoom room : {EngineRoom::Memory, EngineRoom::Journal})
            cases.emplace_back(call, room, 0);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryCall, RoomRefusedAtOnePassTest, ::testing::ValuesIn(onePassCases()),
                         caseName);

} // namespace
