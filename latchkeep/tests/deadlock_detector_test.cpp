#include "journal_checks.h"
#include "segment_fixture.h"

#include "lm_lib/config_store.h"
#include "lm_lib/deadlock_detector/deadlock_detector.h"
#include "lm_lib/exceptions.h"
#include "lm_lib/segment_heap.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr auto CW = CONCURRENT_WRITE;
constexpr auto PR = PROTECTED_READ;
constexpr auto EX = EXCLUSIVE;

using EdgeView = DeadlockDetector::EdgeView;

class DetectorTest : public SegmentTest {
protected:
    DeadlockDetector& make(int checkPeriod, int clearPeriod = 0, const char* objectName = nullptr) {
        ConfigStore::set("deadlock.check_period", std::to_string(checkPeriod));
        ConfigStore::set("deadlock.clear_period", std::to_string(clearPeriod));
        if (objectName != nullptr)
            return *segment().construct<DeadlockDetector>(objectName)(allocator());
        return *segment().construct<DeadlockDetector>(boost::interprocess::anonymous_instance)(
            allocator());
    }
    // request then acquire: `token` holds `resource`.
    static void hold(DeadlockDetector& d, const std::string& resource, const std::string& token,
                     MultiLockTypes type) {
        d.request(resource, token, type, "", false);
        d.acquire(resource, token, type);
    }
    static std::string deadlockText(DeadlockDetector& d, const std::string& resource,
                                    const std::string& token, MultiLockTypes type) {
        try {
            d.request(resource, token, type, "", false);
        } catch (const DeadlockException& e) {
            return e.what();
        }
        return "no deadlock";
    }
};

TEST_F(DetectorTest, OffRecordsAndThrowsNothing) {
    DeadlockDetector& d = make(0);
    hold(d, "a", "t1", EX);
    d.release("never", "seen", EX);
    d.decline("never", "seen", EX);
    d.acquire("never", "seen", EX);
    EXPECT_TRUE(d.edges().empty());
    EXPECT_TRUE(d.vertexNames().empty());
}

TEST_F(DetectorTest, FourEdgeCycleOfExclusiveLocksIsReportedEdgeByEdge) {
    DeadlockDetector& d = make(1);
    hold(d, "a", "t1", EX);
    hold(d, "b", "t2", EX);
    EXPECT_EQ("no deadlock", deadlockText(d, "b", "t1", EX));
    EXPECT_EQ("[LatchKeepException] {RESOURSE a -> TOKEN t2}:exclusive()[1]\n"
              "{TOKEN t2 -> RESOURSE b}:exclusive()[1]\n"
              "{RESOURSE b -> TOKEN t1}:exclusive()[1]\n"
              "{TOKEN t1 -> RESOURSE a}:exclusive()[1]\n",
              deadlockText(d, "a", "t2", EX));
    // The request stays: every later search finds the cycle again, whoever triggers it.
    EXPECT_NE("no deadlock", deadlockText(d, "z", "t9", PR));
}

TEST_F(DetectorTest, CyclesOfCompatibleModesAreNoDeadlock) {
    DeadlockDetector& d = make(1);
    hold(d, "a", "t1", CW);
    hold(d, "b", "t2", CW);
    EXPECT_EQ("no deadlock", deadlockText(d, "b", "t1", CW));
    EXPECT_EQ("no deadlock", deadlockText(d, "a", "t2", CW));
}

TEST_F(DetectorTest, TwoReadersThatBothUpgradeAreADeadlockOneUpgraderIsNot) {
    DeadlockDetector& d = make(1);
    hold(d, "r", "t1", PR);
    EXPECT_EQ("no deadlock", deadlockText(d, "r", "t1", EX)); // alone: it will get the upgrade
    hold(d, "r", "t2", PR);
    EXPECT_EQ("no deadlock", deadlockText(d, "q", "t3", PR)); // t1 waits for t2, not yet back
    EXPECT_EQ("[LatchKeepException] {RESOURSE r -> TOKEN t1}:exclusive()[1]\n"
              "{TOKEN t1 -> RESOURSE r}:protected read()[1]\n"
              "{RESOURSE r -> TOKEN t2}:exclusive()[1]\n"
              "{TOKEN t2 -> RESOURSE r}:protected read()[1]\n",
              deadlockText(d, "r", "t2", EX));
}

TEST_F(DetectorTest, SmallGraphsWithoutCycleAreNotReported) {
    DeadlockDetector& d = make(1);
    hold(d, "a", "t1", EX);
    EXPECT_EQ("no deadlock", deadlockText(d, "a", "t2", EX)); // 3 vertices: t2 simply waits
    EXPECT_EQ("no deadlock", deadlockText(d, "b", "t2", EX));
}

TEST_F(DetectorTest, RequestsGrantsAndReleasesKeepEdgeCounts) {
    DeadlockDetector& d = make(100);
    d.request("r", "t", EX, "first", false);
    d.request("r", "t", EX, "second", false);
    EXPECT_EQ((std::vector<EdgeView>{{"r", "t", EX, 1, {"first", "second"}}}), d.edges());

    d.acquire("r", "t", EX);
    EXPECT_EQ((std::vector<EdgeView>{{"t", "r", EX, 1, {"first", "second"}}}), d.edges());
    d.acquire("r", "t", EX); // no request edge left: only the count grows
    EXPECT_EQ(2, d.edges().at(0).count);

    d.release("r", "t", EX);
    EXPECT_EQ(1, d.edges().at(0).count);
    d.release("r", "t", EX);
    EXPECT_TRUE(d.edges().empty());
    try {
        d.release("r", "t", EX);
        FAIL() << "a third release must fail";
    } catch (const DeadlockDetector::UnknownEdgeException& e) {
        EXPECT_STREQ("Error: unknown edge t -> r", e.what());
    }
    EXPECT_THROW(d.acquire("nowhere", "t", EX), DeadlockDetector::UnknownEdgeException);
    try {
        d.decline("r", "t", PR);
        FAIL() << "declining a request never made must fail";
    } catch (const DeadlockDetector::UnknownEdgeException& e) {
        EXPECT_STREQ("Error: unknown edge r -> t", e.what());
    }
}

TEST_F(DetectorTest, ClearRemovesVerticesWithoutEdgesAndKeepsTheRestUsable) {
    DeadlockDetector& d = make(100, 2);
    hold(d, "a", "t1", EX);
    hold(d, "b", "t2", EX);
    hold(d, "c", "t3", EX);
    d.release("a", "t1", EX);
    EXPECT_EQ(6u, d.vertexNames().size());
    d.release("b", "t2", EX); // second counted release: clears a, t1, b, t2
    EXPECT_EQ((std::vector<std::string>{"c", "t3"}), d.vertexNames());
    d.release("c", "t3", EX);
    hold(d, "c", "t3", PR);
    EXPECT_EQ((std::vector<EdgeView>{{"t3", "c", PR, 1, {""}}}), d.edges());
}

TEST_F(DetectorTest, ForgettingATokenLeavesNoStaleEdgeToReportLater) {
    DeadlockDetector& d = make(1);
    hold(d, "a", "t1", EX);
    d.acquire("a", "t1", EX); // two grants of one type
    d.request("b", "t1", EX, "", false);
    d.forgetToken("t1");
    EXPECT_TRUE(d.edges().empty());

    // With any edge of t1 left over, t2 asking for the free resource a would close a cycle.
    hold(d, "b", "t2", EX);
    EXPECT_EQ("no deadlock", deadlockText(d, "a", "t2", EX));
}

// Every byte the detector's operations write is saved first (the journal's checks): requests
// that search and find a cycle or none (one through several resources, one of two upgrades),
// grants, a declined request, releases that clear edgeless vertices, forgotten tokens and a
// clear; with a search at every request and a clear at every release, and with periods whose
// counters carry from one call to the next.
TEST_F(DetectorTest, EveryChangeOfItsOperationsIsSavedBeforeItIsMade) {
    for (const auto& [checkPeriod, clearPeriod] : {std::pair{1, 1}, std::pair{3, 2}}) {
        SCOPED_TRACE("check_period " + std::to_string(checkPeriod) + ", clear_period " +
                     std::to_string(clearPeriod));
        DeadlockDetector& d = make(checkPeriod, clearPeriod);
        EXPECT_TRUE(everyChangeSavedFirst([&] {
            hold(d, "a", "t1", EX);
            hold(d, "b", "t2", EX);
            hold(d, "c", "t3", PR);
            d.acquire("c", "t3", PR); // a second grant of the held edge
            d.request("b", "t1", EX, "the client of t1", false);
            d.request("c", "t2", EX, "the client of t2", false);
            for (int i = 0; i < checkPeriod; ++i) // one of them searches and finds t1 -> b -> t2
                deadlockText(d, "a", "t2", EX);   // -> a -> t1
            d.decline("a", "t2", EX);
            d.decline("c", "t2", EX);
            d.acquire("b", "t1", EX); // t2 still holds b: a grant of two holders' resource
            d.release("b", "t1", EX);
            d.release("c", "t3", PR);
            d.release("c", "t3", PR); // c and t3 are left without edges
            d.forgetToken("t2");
            d.clear();
            // Two readers that both upgrade: a cycle through one resource, which the second
            // search finds.
            hold(d, "r", "t4", PR);
            hold(d, "r", "t5", PR);
            d.request("r", "t4", EX, "the client of t4", false);
            for (int i = 0; i < checkPeriod; ++i)
                deadlockText(d, "r", "t5", EX);
            for (const char* token : {"t1", "t4", "t5"})
                d.forgetToken(token);
        }));
        EXPECT_TRUE(d.edges().empty());
        d.clear();
        EXPECT_TRUE(d.vertexNames().empty());
    }
}

TEST_F(DetectorTest, SkippedRequestsNeitherCountNorSearch) {
    DeadlockDetector& d = make(2);
    hold(d, "a", "t1", EX); // counted: 1
    d.request("b", "t2", EX, "", true);
    d.acquire("b", "t2", EX);
    d.request("b", "t1", EX, "", true);
    d.request("a", "t2", EX, "", true); // closes the cycle, but counts nothing
    EXPECT_NE("no deadlock", deadlockText(d, "z", "t5", PR)); // counted: 2, searches
}

// A token that holds many names makes a big graph. A search reads all of it and a change of one
// edge changes that edge alone: neither may save the rest of the graph, or the journal (an eighth
// of the segment) would bound the graph, and a lock would cost in proportion to what others hold.
TEST_F(DetectorTest, ASearchOrAChangeOfOneEdgeSavesNotTheRestOfABigGraph) {
    DeadlockDetector& d = make(1);
    constexpr int kHeld = 500;
    for (int i = 0; i < kHeld; ++i)
        hold(d, "r" + std::to_string(i), "holder", EX);
    hold(d, "x", "t2", EX);
    d.request("x", "t3", EX, "", false); // t3 waits for x

    struct Case {
        const char* what;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"a waiter's next request, which searches the graph",
         [&] { d.request("x", "t3", EX, "", false); }},
        {"the holder's request of a name it holds",
         [&] { d.request("r250", "holder", EX, "", false); }},
        {"the holder's second grant of it", [&] { d.acquire("r250", "holder", EX); }},
        {"the release of that grant", [&] { d.release("r250", "holder", EX); }},
        {"a release among the holder's edges", [&] { d.release("r499", "holder", EX); }},
    };
    // An allocation saves the heap's control record (its bins), some 3 KiB; the graph is 500
    // vertices of about 90 bytes and a vector of 500 edges of about 50.
    SegmentHeap& heap = ShmDefine::heapOf(segment().get_segment_manager());
    for (const Case& c : cases) {
        SegmentChange change(heap);
        c.act();
        EXPECT_LT(heap.journal().used.load(), 8192u) << c.what;
    }
    EXPECT_EQ("no deadlock", deadlockText(d, "r0", "t2", EX));
}

// The graph and the request counter live in the segment: requests of all processes count
// together, and the search finds a cycle that another process closed.
TEST_F(DetectorTest, ProcessesShareTheGraphAndTheSearchCounter) {
    DeadlockDetector& d = make(3, 0, "Detector");
    hold(d, "a", "t1", EX);                           // 1
    hold(d, "b", "t2", EX);                           // 2
    HelperProcess first({"request", "b", "t1", "3"}); // 3: searches, no cycle yet
    EXPECT_EQ("ok", first.readLine());
    EXPECT_EQ(0, first.wait());
    EXPECT_EQ("no deadlock", deadlockText(d, "a", "t2", EX)); // 1: closes the cycle unsearched
    HelperProcess second({"request", "x", "t3", "0"});        // 2
    EXPECT_EQ("ok", second.readLine());
    EXPECT_EQ(0, second.wait());
    EXPECT_NE("no deadlock", deadlockText(d, "y", "t3", CW)); // 3: finds the cycle
}

// A token that holds r and asks for it again forms a two-edge cycle with r. Its own grants
// never block it, so that cycle is no deadlock wherever the search meets it.
TEST_F(DetectorTest, AnOwnUpgradeIsNoDeadlockWhereverTheSearchMeetsIt) {
    struct Case {
        const char* what;
        std::function<void(DeadlockDetector&)> before; // makes vertex 0 and the way to t1
        MultiLockTypes held, requested;
    };
    const auto fourEdgesIn = [](DeadlockDetector& d) { // a -> t0 -> b -> t1
        d.request("a", "t0", EX, "", false);
        hold(d, "b", "t0", EX);
        d.request("b", "t1", EX, "", false);
    };
    const auto oneEdgeIn = [](DeadlockDetector& d) { // a -> t1, and an unrelated pair
        d.request("a", "t1", EX, "", false);
        hold(d, "z", "t9", EX);
    };
    const auto startsOnTheCycle = [](DeadlockDetector& d) { // r is vertex 0
        d.request("r", "t1", PR, "", false);
        hold(d, "z", "t9", EX);
    };
    const Case cases[] = {
        {"entered after two edges", fourEdgesIn, PR, EX},
        {"same type twice", fourEdgesIn, EX, EX},
        {"entered after one edge", oneEdgeIn, PR, EX},
        {"search starts on the cycle", startsOnTheCycle, PR, EX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeadlockDetector& d = make(1);
        c.before(d);
        hold(d, "r", "t1", c.held);
        EXPECT_EQ("no deadlock", deadlockText(d, "r", "t1", c.requested));
    }
}

// Every graph operation writes a line before and after its work (none after a failure); the
// search and the clean-up write theirs in between.
TEST_F(DetectorTest, OperationsLogTheirStepsToTheDetectorLogger) {
    const std::string log = loggedLines("deadlock_detector", "TRACE", [&] {
        DeadlockDetector& d = make(1, 1);
        hold(d, "a", "t1", EX);
        d.release("a", "t1", EX); // the clear period of 1 clears at once
        EXPECT_THROW(d.decline("a", "t1", PR), DeadlockDetector::UnknownEdgeException);
    });
    EXPECT_EQ("TRACE [Deadlock Detector] Process t1 requesting exclusive lock on a\n"
              "TRACE [Deadlock Detector] Deadlock detector began to detect.\n"
              "DEBUG [Deadlock Detector] Deadlock detector was completed. Deadlock not detected.\n"
              "TRACE [Deadlock Detector] Process t1 requested exclusive lock on a\n"
              "TRACE [Deadlock Detector] Process t1 acquiring exclusive lock on a\n"
              "TRACE [Deadlock Detector] Process t1 acquired exclusive lock on a\n"
              "TRACE [Deadlock Detector] Process t1 releasing exclusive lock on a\n"
              "TRACE [Deadlock Detector] Detector was cleared.\n"
              "TRACE [Deadlock Detector] Process t1 released exclusive lock on a\n"
              "TRACE [Deadlock Detector] Process t1 declining protected read lock on a\n",
              log);
}

} // namespace
