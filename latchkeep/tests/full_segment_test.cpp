// A segment with no room left: the call refused holds nothing of what it asked for, and says
// which segment is full and what to do. A small segment, filled by the test.

#include "engine_environment.h"

#include "lm_lib/config_store.h"
#include "lm_lib/exceptions.h"
#include "lm_lib/interfaces.h"
#include "lm_lib/shared_segment.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

namespace {

constexpr int kSegmentBytes = 65536;

class FullSegmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineEnvironment::instance();
        segmentName = EngineEnvironment::instance().freshSegmentName();
        ConfigStore::set("shm.start_size", std::to_string(kSegmentBytes));
    }
    void TearDown() override {
        ConfigStore::set("shm.start_size", std::to_string(kDefaultSegmentSize));
    }

    // The refusal names the segment both ways, its size and shm.start_size, and what to do.
    void expectNamesTheSegment(const std::string& refusal) const {
        for (const std::string& part :
             {std::string("[LatchKeepException] "), "shm.name : \"" + segmentName + "\"",
              segmentFile(segmentName), "shm.start_size " + std::to_string(kSegmentBytes),
              std::string("raise shm.start_size"), std::string("Release the locks")}) {
            EXPECT_NE(std::string::npos, refusal.find(part)) << part << " in " << refusal;
        }
    }

    std::string segmentName;
};

// The class and text of what `call` threw; empty when it threw nothing.
template <typename Call> std::pair<std::string, std::string> thrownBy(Call call) {
    try {
        call();
    } catch (const std::exception& e) {
        const bool ours = dynamic_cast<const LatchKeepException*>(&e) != nullptr;
        return {ours ? "LatchKeepException" : typeid(e).name(), e.what()};
    }
    return {};
}

std::string numbered(const char* prefix, int i) {
    return prefix + std::to_string(10000 + i);
}

std::vector<std::string> heldNames(LatchKeepClientInterface& client) {
    std::vector<std::string> names;
    for (const auto& [name, resource] : client.locksDump(true))
        names.push_back(name);
    return names;
}

// One client fills the segment with names; two of them are given back, so that the first
// names of a query find room and a later one does not. Each query, locked and tried, fails
// and leaves nothing of itself: no record, no byte.
TEST_F(FullSegmentTest, ALockRefusedForWantOfRoomHoldsNothingOfItsQuery) {
    LatchKeepClientPtr client = createLatchKeepClient();
    std::vector<LockQueryPtr> held;
    std::pair<std::string, std::string> refusal;
    while (refusal.first.empty() && held.size() < 100000) {
        LockQueryPtr query =
            client->getLockQuery({{numbered("f", int(held.size())), EXCLUSIVE}}, 0);
        refusal = thrownBy([&] { query->lock(""); });
        if (refusal.first.empty())
            held.push_back(query);
    }
    ASSERT_EQ("LatchKeepException", refusal.first) << refusal.second;
    expectNamesTheSegment(refusal.second);
    ASSERT_GT(held.size(), 10u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(UNLOCKED, held.back()->unlock());
        held.pop_back();
    }
    LockRequestSet many;
    for (int i = 0; i < 100; ++i)
        many.emplace(numbered("a", i), EXCLUSIVE);
    const struct {
        const char* what;
        LockRequestSet requests;
        int options;
        const char* firstName;
    } queries[] = {
        {"100 names", many, 0, "a10000"},
        {"a name of 30 levels",
         {{"a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/x/y/z/1/2/3/4", EXCLUSIVE}},
         HIERARCHY,
         "a"},
    };
    // The first pair of each query finds room.
    for (const auto& query : queries) {
        LockQueryPtr probe = client->getLockQuery({{query.firstName, EXCLUSIVE}}, 0);
        ASSERT_EQ(LOCKED, probe->lock("")) << query.firstName;
        ASSERT_EQ(UNLOCKED, probe->unlock());
    }
    const std::uint32_t used = client->getSizeUsedSharedMemory();
    const std::vector<std::string> before = heldNames(*client);

    for (const auto& query : queries) {
        for (const bool tryOnly : {false, true}) {
            SCOPED_TRACE(std::string(query.what) + (tryOnly ? ", tried" : ", locked"));
            LockQueryPtr refused = client->getLockQuery(query.requests, query.options);
            const auto failure =
                thrownBy([&] { tryOnly ? refused->tryLock("") : refused->lock(""); });
            EXPECT_EQ("LatchKeepException", failure.first) << failure.second;
            expectNamesTheSegment(failure.second);
            EXPECT_EQ(before, heldNames(*client));
            EXPECT_EQ(used, client->getSizeUsedSharedMemory());
        }
    }
    client->unlockAll();
    EXPECT_TRUE(client->locksDump(true).empty());
}

// Clients registered until one is refused: the constructor says the same.
TEST_F(FullSegmentTest, AClientRefusedForWantOfRoomNamesTheSegment) {
    LatchKeepClientPtr first = createLatchKeepClient();
    const std::uint32_t baseline = first->getSizeUsedSharedMemory();
    std::vector<LatchKeepClientPtr> clients;
    std::pair<std::string, std::string> refusal;
    while (refusal.first.empty() && clients.size() < 100000)
        refusal = thrownBy([&] { clients.push_back(createLatchKeepClient()); });
    ASSERT_EQ("LatchKeepException", refusal.first) << refusal.second;
    expectNamesTheSegment(refusal.second);
    EXPECT_EQ(clients.size() + 1, first->clientsDump(true).size());
    clients.clear();
    EXPECT_EQ(baseline, first->getSizeUsedSharedMemory());
}

} // namespace
