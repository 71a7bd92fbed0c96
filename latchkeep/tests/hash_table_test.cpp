// The segment's hash tables past the size of one page of slots, where their slots lie in pages of
// their own found through a directory of one level or more: every value is found again across the
// ends of the pages and of the array, while the table grows through pages and levels and shrinks
// back into its own slots, and its memory goes back whole.

#include "segment_fixture.h"

#include "lm_lib/non_blocking_lock/shared/shared_hash_map.h"
#include "lm_lib/non_blocking_lock/shared/shared_place_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Table = SharedHashMap<std::int64_t, std::int64_t>;

class HashTableTest : public SegmentTest {
protected:
    SegmentHeap& heap() { return ShmDefine::heapOf(segment().get_segment_manager()); }

    // The table holds just what `model` holds: each key found with its value, each once in a walk.
    void expectHolds(const Table& table, const std::map<std::int64_t, std::int64_t>& model) {
        SegmentChange change(heap());
        ASSERT_EQ(model.size(), table.size());
        std::size_t missing = 0;
        for (const auto& [key, value] : model) {
            const auto found = table.find(key);
            if (found == table.end() || found->second != value)
                ++missing;
        }
        EXPECT_EQ(0u, missing) << "of " << model.size() << " keys, not found where they are";
        std::map<std::int64_t, std::int64_t> walked;
        for (const auto& [key, value] : table)
            walked.emplace(key, value);
        EXPECT_EQ(model, walked) << "a walk missed or repeated keys";
    }
};

// The values a table grows to, and the levels of directory its array has then.
struct Growth {
    int many;
    std::uint32_t levels;
    std::size_t segmentBytes;
};

void PrintTo(const Growth& growth, std::ostream* out) {
    *out << growth.many << " values";
}

class TableGrowthTest : public HashTableTest, public ::testing::WithParamInterface<Growth> {
protected:
    void SetUp() override {
        EngineEnvironment::instance();
        name = EngineEnvironment::instance().freshSegmentName();
        shared = std::make_unique<SharedSegment>(name, GetParam().segmentBytes);
    }
};

TEST_P(TableGrowthTest, ATableGrowsThroughPagesAndShrinksBackFindingEveryValue) {
    const int kMany = GetParam().many;
    const std::size_t freeWithoutTable = segment().get_free_memory();
    Table* table = segment().construct<Table>(boost::interprocess::anonymous_instance)(allocator());
    std::map<std::int64_t, std::int64_t> model;
    const auto insert = [&](int from, int to, int step) {
        for (int key = from; key < to; key += step) {
            SegmentChange change(heap());
            table->try_emplace(std::int64_t(key), std::int64_t(key) * 7);
            model.emplace(key, key * 7);
        }
    };
    const auto erase = [&](int from, int to, int step) {
        for (int key = from; key < to; key += step) {
            SegmentChange change(heap());
            EXPECT_EQ(1u, table->erase(std::int64_t(key))) << key;
            model.erase(key);
        }
    };

    insert(0, kMany, 1);
    expectHolds(*table, model);
    EXPECT_EQ(GetParam().levels, SlotTable::directoryLevels(table->bucket_count()))
        << table->bucket_count() << " slots";
    erase(0, kMany, 2); // tombstones in every page
    expectHolds(*table, model);
    insert(kMany, 2 * kMany, 3); // into slots of tombstones, and a rebuild
    expectHolds(*table, model);
    erase(1, kMany, 2); // shrinks from page to page, into one block
    expectHolds(*table, model);
    erase(kMany, 2 * kMany - 10 * 3, 3); // down to 10: out of the blocks of the directory
    expectHolds(*table, model);
    EXPECT_GE(1u, SlotTable::directoryLevels(table->bucket_count()))
        << table->bucket_count() << " slots";
    insert(0, kMany, 1); // and out through pages again
    expectHolds(*table, model);
    {
        SegmentChange change(heap());
        EXPECT_EQ(0u, table->erase(std::int64_t(-1)));
    }
    segment().destroy_ptr(table);
    EXPECT_EQ(freeWithoutTable, segment().get_free_memory()) << "memory was lost";
    EXPECT_TRUE(segment().check_sanity());
}

INSTANTIATE_TEST_SUITE_P(
    Values, TableGrowthTest,
    ::testing::Values(Growth{300, 1, 1 << 20},    // 512 slots: pages listed in its own slots
                      Growth{3000, 2, 1 << 20},   // 4,096 slots: and one level of blocks
                      Growth{30000, 3, 8 << 20}), // 65,536 slots: and two levels of blocks
    [](const ::testing::TestParamInfo<Growth>& info) { return std::to_string(info.param.many); });

// Values whose probes start on the last slot of a page, or of the whole array, go on into the
// next page, or back into the first: each is found there, with tombstones left on the way too.
TEST_F(HashTableTest, ProbesGoOnAcrossTheEndsOfPagesAndOfTheArray) {
    constexpr std::uint32_t kSlots = 4 * SlotTable::kPageSlots;
    constexpr std::int64_t kFillers = kSlots * 3 / 8 + 8; // grown past 3/4 of half of kSlots
    Table* table = segment().construct<Table>(boost::interprocess::anonymous_instance)(allocator());
    const auto homeSlot = [](std::int64_t key) {
        return static_cast<std::uint32_t>(SegmentKeyHash{}(key)) & (kSlots - 1);
    };
    // Five keys each for the last slot of the first page and of the array, none a filler.
    std::map<std::uint32_t, std::vector<std::int64_t>> colliding;
    for (std::int64_t key = 1000000;
         colliding[kSlots - 1].size() < 5 || colliding[SlotTable::kPageSlots - 1].size() < 5;
         ++key) {
        const std::uint32_t home = homeSlot(key);
        if ((home == kSlots - 1 || home == SlotTable::kPageSlots - 1) && colliding[home].size() < 5)
            colliding[home].push_back(key);
    }
    std::map<std::int64_t, std::int64_t> model;
    {
        SegmentChange change(heap());
        for (std::int64_t key = 0; key < kFillers; ++key) {
            table->try_emplace(key, key);
            model.emplace(key, key);
        }
        for (const auto& [home, keys] : colliding) {
            for (const std::int64_t key : keys) {
                table->try_emplace(key, -key);
                model.emplace(key, -key);
            }
        }
    }
    ASSERT_LT(model.size() * 4, std::size_t(kSlots) * 3) << "the table would have grown";
    expectHolds(*table, model);
    {
        // The first of each run goes, leaving a tombstone where the others' probes start.
        SegmentChange change(heap());
        for (const auto& [home, keys] : colliding) {
            EXPECT_EQ(1u, table->erase(keys.front()));
            model.erase(keys.front());
        }
    }
    expectHolds(*table, model);
    {
        SegmentChange change(heap());
        for (const auto& [home, keys] : colliding) {
            for (std::size_t i = keys.size(); i-- > 1;) {
                EXPECT_EQ(1u, table->erase(keys[i])) << "the key " << i << " of slot " << home;
                model.erase(keys[i]);
            }
        }
    }
    expectHolds(*table, model);
    segment().destroy_ptr(table);
}

// Free memory in pieces, of which only two take a page: a table that would grow into four pages
// takes none of them and goes on in its slots (to seven eighths full, then refused), keeping
// nothing of what it found, not even until its transaction ends.
TEST_F(HashTableTest, AGrowthThatFindsOnlySomeOfItsPagesKeepsNoneOfThem) {
    constexpr int kPage = SlotTable::kPageSlots;
    constexpr std::size_t kPiece = SlotTable::kPageSlots * sizeof(std::int64_t) / 2;
    const auto place = [](int i) { return std::int64_t(4096) + 16 * i; };
    SharedPlaceSet* set =
        segment().construct<SharedPlaceSet>(boost::interprocess::anonymous_instance)(allocator());
    for (int i = 0; i < kPage * 3 / 2; ++i) { // two pages, full to three quarters
        SegmentChange change(heap());
        set->insert(place(i));
    }
    std::vector<char*> pieces; // the rest of the segment, in half pages
    while (void* piece = segment().allocate(kPiece, std::nothrow))
        pieces.push_back(static_cast<char*>(piece));
    const std::size_t blockBytes = kPiece + SegmentHeap::BlockHeaderBytes;
    int pairs = 0;
    for (std::size_t i = 0; i + 1 < pieces.size() && pairs < 2; ++i) {
        if (pieces[i + 1] - pieces[i] == std::ptrdiff_t(blockBytes)) {
            segment().deallocate(pieces[i]); // two neighbours: room for a page
            segment().deallocate(pieces[i + 1]);
            pieces[i] = pieces[i + 1] = nullptr;
            ++pairs;
            i += 2;
        }
    }
    ASSERT_EQ(2, pairs);
    for (std::size_t i = pieces.size() / 2, lone = 0; i + 1 < pieces.size() && lone < 40; i += 2) {
        if (pieces[i] != nullptr && pieces[i + 1] != nullptr && pieces[i - 1] != nullptr) {
            segment().deallocate(pieces[i]); // half a page, between held ones
            pieces[i] = nullptr;
            ++lone;
        }
    }
    const std::size_t free = segment().get_free_memory();
    ASSERT_GT(free, 4 * (SlotTable::kPageSlots * sizeof(std::int64_t) + blockBytes));

    int count = kPage * 3 / 2;
    {
        SegmentChange change(heap());
        set->insert(place(count++)); // past three quarters: no growth, no byte kept
        EXPECT_EQ(free, segment().get_free_memory()) << "pages kept within the transaction";
    }
    while (count < kPage * 2 * 7 / 8) {
        SegmentChange change(heap());
        set->insert(place(count++));
    }
    EXPECT_EQ(free, segment().get_free_memory());
    {
        SegmentChange change(heap());
        EXPECT_THROW(set->insert(place(count)), boost::interprocess::bad_alloc);
        EXPECT_EQ(free, segment().get_free_memory()) << "pages kept within the transaction";
    }
    EXPECT_EQ(free, segment().get_free_memory());
    EXPECT_EQ(std::size_t(count), set->size());
    {
        SegmentChange change(heap());
        std::vector<std::int64_t> places = set->places();
        std::sort(places.begin(), places.end());
        std::vector<std::int64_t> expected;
        for (int i = 0; i < count; ++i)
            expected.push_back(place(i));
        EXPECT_EQ(expected, places);
    }
    for (char* piece : pieces)
        segment().deallocate(piece);
    segment().destroy_ptr(set);
    EXPECT_TRUE(segment().check_sanity());
}

} // namespace
