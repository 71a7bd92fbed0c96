// A process killed inside a change of one of the segment's hash tables, after every write of the
// change and before its transaction ends, leaves the table as it was: the same values, each found
// again by its probe, and the memory of its slots given back with it. The changes: an insert and an
// erase in the table's own slots, an insert that grows them into a block and a block into a bigger
// one, erases that move a block's values into a smaller block or back into the table, the erase of
// the last value with a tombstone on its probe, an insert that rebuilds slots full of tombstones;
// and the same past a page of slots, where the slots lie in pages found through a directory, and
// past the pages its first level lists, where a level of blocks lies between it and the pages.

#include "killed_in_transaction.h"
#include "segment_fixture.h"

#include "lm_lib/non_blocking_lock/shared/shared_place_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

// A place of the table's values: even, so that it is neither empty nor a tombstone.
std::int64_t place(int i) {
    return 4096 + 16 * static_cast<std::int64_t>(i);
}

// The home slot of a place in the table's own slots.
std::uint32_t homeSlot(std::int64_t value) {
    return static_cast<std::uint32_t>(SegmentKeyHash::mix(static_cast<std::uint64_t>(value))) &
           (SlotTable::kSmallest - 1);
}

// Two places with the same home slot, and an index past both for further places: the second of
// them, inserted after the first, lies on a probe that passes the first one's slot.
struct Colliding {
    std::int64_t first;
    std::int64_t second;
};
Colliding colliding() {
    for (int i = 1000;; ++i) {
        for (int j = 1000; j < i; ++j) {
            if (homeSlot(place(i)) == homeSlot(place(j)))
                return {place(j), place(i)};
        }
    }
}

constexpr int kPage = SlotTable::kPageSlots;
// The most slots a directory of one level (the table's own slots) lists.
constexpr int kOneLevel = SlotTable::kPageSlots * SlotTable::kRootFanOut;
static_assert(SlotTable::directoryLevels(kOneLevel) == 1 &&
              SlotTable::directoryLevels(kOneLevel * 2) == 2);

struct Case {
    const char* what;
    std::function<void(SharedPlaceSet&)> before; // in the parent, each step a transaction
    std::function<void(SharedPlaceSet&)> change; // in the process that dies
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.what;
}

void insertPlaces(SharedPlaceSet& set, int from, int to) {
    for (int i = from; i < to; ++i)
        set.insert(place(i));
}

void erasePlaces(SharedPlaceSet& set, int from, int to) {
    for (int i = from; i < to; ++i)
        set.erase(place(i));
}

class TableKilledTest : public SegmentTest, public ::testing::WithParamInterface<Case> {
protected:
    SegmentHeap& heap() { return ShmDefine::heapOf(segment().get_segment_manager()); }

    std::vector<std::int64_t> sortedPlaces(const SharedPlaceSet& set) {
        SegmentChange change(heap());
        std::vector<std::int64_t> places = set.places();
        std::sort(places.begin(), places.end());
        return places;
    }
};

TEST_P(TableKilledTest, TheNextUserFindsEveryValueWhereItWas) {
    const std::size_t freeWithoutTable = segment().get_free_memory();
    SharedPlaceSet* set =
        segment().construct<SharedPlaceSet>(boost::interprocess::anonymous_instance)(allocator());
    {
        SegmentChange change(heap());
        GetParam().before(*set);
    }
    const std::vector<std::int64_t> before = sortedPlaces(*set);
    const std::size_t free = segment().get_free_memory();

    ASSERT_TRUE(killedInsideTransaction(heap(), [&] { GetParam().change(*set); }));
    EXPECT_EQ(before, sortedPlaces(*set)); // the first transaction after the death undoes it
    EXPECT_EQ(before.size(), set->size());
    EXPECT_EQ(free, segment().get_free_memory());
    EXPECT_TRUE(segment().check_sanity()) << "the free memory is broken";
    {
        // Each value is found by its probe: erasing them all empties the table.
        SegmentChange change(heap());
        for (const std::int64_t value : before)
            set->erase(value);
        EXPECT_EQ(0u, set->size()) << "a value is no longer found where its probe looks";
        EXPECT_TRUE(set->places().empty());
    }
    segment().destroy_ptr(set);
    EXPECT_EQ(freeWithoutTable, segment().get_free_memory()) << "memory was lost";
}

const Case kCases[] = {
    {"insert into its own slots", [](SharedPlaceSet& s) { insertPlaces(s, 0, 3); },
     [](SharedPlaceSet& s) { s.insert(place(3)); }},
    {"erase from its own slots", [](SharedPlaceSet& s) { insertPlaces(s, 0, 3); },
     [](SharedPlaceSet& s) { s.erase(place(1)); }},
    {"insert that grows its own slots into a block",
     [](SharedPlaceSet& s) { insertPlaces(s, 0, 6); },
     [](SharedPlaceSet& s) { s.insert(place(6)); }},
    {"insert that grows a block into a bigger one",
     [](SharedPlaceSet& s) { insertPlaces(s, 0, 12); },
     [](SharedPlaceSet& s) { s.insert(place(12)); }},
    {"erase that moves a block into its own slots",
     [](SharedPlaceSet& s) {
         insertPlaces(s, 0, 7);
         erasePlaces(s, 3, 7);
     },
     [](SharedPlaceSet& s) { s.erase(place(2)); }},
    {"erase that moves a block into a smaller one",
     [](SharedPlaceSet& s) {
         insertPlaces(s, 0, 25);
         erasePlaces(s, 9, 25);
     },
     [](SharedPlaceSet& s) { s.erase(place(8)); }},
    {"erase of the last value with a tombstone on its probe",
     [](SharedPlaceSet& s) {
         const Colliding pair = colliding();
         s.insert(pair.first);
         s.insert(pair.second);
         s.erase(pair.first);
     },
     [](SharedPlaceSet& s) { s.erase(colliding().second); }},
    {"insert that rebuilds slots full of tombstones",
     [](SharedPlaceSet& s) {
         insertPlaces(s, 0, 6);
         erasePlaces(s, 0, 4);
     },
     [](SharedPlaceSet& s) { s.insert(place(6)); }},
    // Past a page of slots: pages listed in a directory.
    {"insert that grows a block into pages",
     [](SharedPlaceSet& s) { insertPlaces(s, 0, kPage * 3 / 4); },
     [](SharedPlaceSet& s) { s.insert(place(kPage * 3 / 4)); }},
    {"insert that grows pages into more pages",
     [](SharedPlaceSet& s) { insertPlaces(s, 0, kPage * 3 / 2); },
     [](SharedPlaceSet& s) { s.insert(place(kPage * 3 / 2)); }},
    {"erase that moves pages into fewer pages",
     [](SharedPlaceSet& s) {
         insertPlaces(s, 0, kPage * 5); // 8 pages
         erasePlaces(s, kPage + 1, kPage * 5);
     },
     [](SharedPlaceSet& s) { s.erase(place(kPage)); }},
    {"erase that moves pages into a block",
     [](SharedPlaceSet& s) {
         insertPlaces(s, 0, kPage);
         erasePlaces(s, kPage / 4 + 1, kPage);
     },
     [](SharedPlaceSet& s) { s.erase(place(kPage / 4)); }},
    {"insert that rebuilds pages full of tombstones",
     [](SharedPlaceSet& s) {
         insertPlaces(s, 0, kPage * 3 / 2);
         erasePlaces(s, 0, kPage);
     },
     [](SharedPlaceSet& s) { s.insert(place(kPage * 3 / 2)); }},
    // Past the pages the table's own slots list: a second level of the directory.
    {"insert that grows pages into two levels",
     [](SharedPlaceSet& s) { insertPlaces(s, 0, kOneLevel * 3 / 4); },
     [](SharedPlaceSet& s) { s.insert(place(kOneLevel * 3 / 4)); }},
    {"insert that grows two levels into more pages",
     [](SharedPlaceSet& s) { insertPlaces(s, 0, kOneLevel * 3 / 2); },
     [](SharedPlaceSet& s) { s.insert(place(kOneLevel * 3 / 2)); }},
    {"erase that moves two levels into fewer pages of two levels",
     [](SharedPlaceSet& s) {
         insertPlaces(s, 0, kOneLevel * 3); // 8 times kOneLevel slots
         erasePlaces(s, kOneLevel + 1, kOneLevel * 3);
     },
     [](SharedPlaceSet& s) { s.erase(place(kOneLevel)); }},
    {"erase that moves two levels into one",
     [](SharedPlaceSet& s) {
         insertPlaces(s, 0, kOneLevel);
         erasePlaces(s, kOneLevel / 4 + 1, kOneLevel);
     },
     [](SharedPlaceSet& s) { s.erase(place(kOneLevel / 4)); }},
    {"insert that rebuilds two levels full of tombstones",
     [](SharedPlaceSet& s) {
         insertPlaces(s, 0, kOneLevel * 3 / 2);
         erasePlaces(s, 0, kOneLevel);
     },
     [](SharedPlaceSet& s) { s.insert(place(kOneLevel * 3 / 2)); }},
};

INSTANTIATE_TEST_SUITE_P(EveryChange, TableKilledTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.what;
                             for (char& ch : name) {
                                 if (ch == ' ')
                                     ch = '_';
                             }
                             return name;
                         });

} // namespace
