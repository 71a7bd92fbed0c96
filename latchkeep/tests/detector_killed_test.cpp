// A process killed inside a change of the wait-for graph, after every write of the change and
// before its transaction ends, leaves the graph and the segment's memory as they were. Each
// operation of the detector is ended so, over a graph that holds a cycle it reported, small or
// with hundreds of names one token holds (its lists in pages): the graph's lists, the reported
// cycle and the blocks they release all go back.

#include "killed_in_transaction.h"
#include "segment_fixture.h"
#include "wait_for_graph_text.h"

#include "lm_lib/config_store.h"
#include "lm_lib/deadlock_detector/deadlock_detector.h"
#include "lm_lib/exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>

namespace {

constexpr auto EX = EXCLUSIVE;

struct Change {
    const char* what;
    std::function<void(DeadlockDetector&)> make;
};

void PrintTo(const Change& change, std::ostream* out) {
    *out << change.what;
}

// A change, and how many more names the token t1 holds.
using Param = std::tuple<Change, int>;

// Hundreds of names, so many that the first new vertex (after the 4 of the cycle) and the first new
// edge of t1 (which also holds a) each begin a page of their list.
constexpr int kManyNames = [] {
    constexpr int kVertexPage = SharedTypes::LongVector<DeadlockDetector::Vertex>::kPerPage;
    constexpr int kEdgePage = DeadlockDetector::EdgeList::kPerPage;
    int many = 400;
    while ((many + 4) % kVertexPage != 0 || (many + 1) % kEdgePage != 0)
        ++many;
    return many;
}();

class DetectorKilledTest : public SegmentTest, public ::testing::WithParamInterface<Param> {
protected:
    void SetUp() override {
        SegmentTest::SetUp();
        // Every request searches and every release clears.
        ConfigStore::set("deadlock.check_period", "1");
        ConfigStore::set("deadlock.clear_period", "1");
        freeWithoutDetector = segment().get_free_memory();
        detector = segment().construct<DeadlockDetector>(boost::interprocess::anonymous_instance)(
            allocator());
        for (int i = 0; i < std::get<1>(GetParam()); ++i) {
            const std::string name = "many/" + std::to_string(i);
            detector->request(name, "t1", EX, "", true);
            detector->acquire(name, "t1", EX);
        }
        // t1 holds a and waits for b, t2 holds b and asks for a: a cycle, reported.
        for (const auto& [resource, token] : {std::pair{"a", "t1"}, std::pair{"b", "t2"}}) {
            detector->request(resource, token, EX, "", false);
            detector->acquire(resource, token, EX);
        }
        detector->request("b", "t1", EX, "the client of t1, which waits for b", false);
        EXPECT_THROW(detector->request("a", "t2", EX, "the client of t2, which asks for a", false),
                     DeadlockException);
    }
    void TearDown() override {
        ConfigStore::set("deadlock.check_period", "0");
        ConfigStore::set("deadlock.clear_period", "0");
        SegmentTest::TearDown();
    }

    std::string graph() { return waitForGraphText(*detector); }

    DeadlockDetector* detector = nullptr;
    std::size_t freeWithoutDetector = 0;
};

TEST_P(DetectorKilledTest, TheNextUserFindsTheGraphAndTheMemoryAsTheyWere) {
    const std::string before = graph();
    const std::size_t free = segment().get_free_memory();

    ASSERT_TRUE(killedInsideTransaction(ShmDefine::heapOf(segment().get_segment_manager()),
                                        [&] { std::get<0>(GetParam()).make(*detector); }));
    EXPECT_EQ(before, graph()); // the first transaction after the death undoes the change
    EXPECT_EQ(free, segment().get_free_memory());
    EXPECT_TRUE(segment().check_sanity()) << "the free memory is broken";
    // The next user makes the change itself, in the lists the undo gave back (a list that counted a
    // page the undo took away would write into memory it does not own).
    try {
        std::get<0>(GetParam()).make(*detector);
    } catch (const DeadlockException&) {
    }
    EXPECT_TRUE(segment().check_sanity()) << "the free memory is broken by the change made again";
    // A block the undone change left out of the graph would stay allocated.
    segment().destroy_ptr(detector);
    EXPECT_EQ(freeWithoutDetector, segment().get_free_memory()) << "memory was lost";
}

const Change kChanges[] = {
    {"request",
     [](DeadlockDetector& d) {
         d.request("c", "t3", EX, "the client of t3, which asks for c", true);
     }},
    {"request that finds the cycle",
     [](DeadlockDetector& d) {
         d.request("c", "t3", EX, "the client of t3, which asks for c", false);
     }},
    {"repeated request",
     [](DeadlockDetector& d) {
         d.request("b", "t1", EX, "the client of t1, which asks again", true);
     }},
    {"grant of a waiting request", [](DeadlockDetector& d) { d.acquire("b", "t1", EX); }},
    {"declined request", [](DeadlockDetector& d) { d.decline("b", "t1", EX); }},
    {"release", [](DeadlockDetector& d) { d.release("a", "t1", EX); }},
    {"forgotten token", [](DeadlockDetector& d) { d.forgetToken("t2"); }},
    {"forgotten token that holds many", [](DeadlockDetector& d) { d.forgetToken("t1"); }},
    {"clear", [](DeadlockDetector& d) { d.clear(); }},
};

INSTANTIATE_TEST_SUITE_P(EveryChange, DetectorKilledTest,
                         ::testing::Combine(::testing::ValuesIn(kChanges),
                                            ::testing::Values(0, kManyNames)),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             std::string name = std::get<0>(info.param).what;
                             for (char& ch : name) {
                                 if (ch == ' ' || ch == '\'')
                                     ch = '_';
                             }
                             if (std::get<1>(info.param) > 0)
                                 name += "_among_" + std::to_string(std::get<1>(info.param));
                             return name;
                         });

} // namespace
