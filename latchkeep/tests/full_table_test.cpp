// A hash table of a segment with no room left to grow its slots: it takes values until it is
// refused, but never its last empty slot, since a search for a value it does not hold ends only
// at an empty slot. The segment is filled before the table takes its first value; the table's
// entries that are blocks of their own (the map's) find the few small blocks left free for them.

#include "segment_fixture.h"

#include "lm_lib/non_blocking_lock/shared/shared_hash_map.h"
#include "lm_lib/non_blocking_lock/shared/shared_place_set.h"
#include "lm_lib/non_blocking_lock/shared/slot_table.h"
#include "lm_lib/segment_heap.h"

#include <boost/interprocess/exceptions.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// An even place, so that it is neither an empty slot nor a tombstone.
std::int64_t place(int i) {
    return 4096 + 16 * static_cast<std::int64_t>(i);
}

// One of the tables, as the test drives it: `add` the i-th value (throwing bad_alloc when
// refused), `holds` a value, `size`, and the slots' capacity where the table tells it (0 if not).
struct Table {
    std::function<void(int)> add;
    std::function<bool(int)> holds;
    std::function<std::size_t()> size;
    std::function<std::size_t()> capacity;
    std::function<void()> destroy;
};

struct Case {
    const char* what;
    std::function<Table(ShmDefine::Segment&)> make;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.what;
}

using Map = SharedHashMap<std::int64_t, std::int64_t>;

const Case kCases[] = {
    {"hash_map",
     [](ShmDefine::Segment& segment) {
         Map* map = segment.construct<Map>(boost::interprocess::anonymous_instance)(
             ShmDefine::VoidAllocator(segment.get_segment_manager()));
         return Table{[map](int i) { map->try_emplace(place(i), i); },
                      [map](int i) {
                          const Map& reading = *map;
                          const auto found = reading.find(place(i));
                          return found != reading.end() && found->second == i;
                      },
                      [map] { return map->size(); }, [] { return std::size_t(0); },
                      [&segment, map] { segment.destroy_ptr(map); }};
     }},
    {"place_set",
     [](ShmDefine::Segment& segment) {
         SharedPlaceSet* set =
             segment.construct<SharedPlaceSet>(boost::interprocess::anonymous_instance)(
                 ShmDefine::VoidAllocator(segment.get_segment_manager()));
         return Table{[set](int i) { set->insert(place(i)); },
                      [set](int i) {
                          const std::vector<std::int64_t> all = set->places();
                          if (std::find(all.begin(), all.end(), place(i)) != all.end())
                              return true;
                          set->erase(place(i)); // looks the place up, finds none
                          return false;
                      },
                      [set] { return set->size(); }, [] { return std::size_t(0); },
                      [&segment, set] { segment.destroy_ptr(set); }};
     }},
    {"slot_table",
     [](ShmDefine::Segment& segment) {
         ShmDefine::SegmentManager* manager = segment.get_segment_manager();
         SlotTable* slots = segment.construct<SlotTable>(boost::interprocess::anonymous_instance)();
         const auto hashOf = [](std::int64_t value) {
             return SegmentKeyHash::mix(static_cast<std::uint64_t>(value));
         };
         return Table{
             [=](int i) {
                 const std::int64_t value = place(i);
                 slots->put(manager, slots->placeForOne(manager, hashOf(value), hashOf), value);
             },
             [=](int i) {
                 const std::int64_t value = place(i);
                 return slots->find(SlotTable::base(manager), hashOf(value),
                                    [&](std::int64_t stored) { return stored == value; }) !=
                        SlotTable::kNone;
             },
             [slots] { return std::size_t(slots->size()); },
             [slots] { return std::size_t(slots->capacity()); },
             [&segment, slots] {
                 slots->release(segment.get_segment_manager());
                 segment.destroy_ptr(slots);
             }};
     }},
};

class FullTableTest : public SegmentTest, public ::testing::WithParamInterface<Case> {
protected:
    void TearDown() override {
        for (void* block : filler)
            segment().deallocate(block);
        SegmentTest::TearDown();
    }

    SegmentHeap& heap() { return ShmDefine::heapOf(segment().get_segment_manager()); }

    // Takes every free byte of the segment, then gives back `spare` blocks of `bytes` each that
    // lie apart, so that they stay that small: room for entries of that size, none for more slots.
    void fillLeaving(int spare, std::size_t bytes) {
        std::vector<void*> small;
        for (std::size_t size = segment().get_free_memory(); size >= bytes;) {
            if (void* block = segment().allocate(size, std::nothrow))
                (size == bytes ? small : filler).push_back(block);
            else
                size = size > 64 * bytes ? size / 2 : size > bytes ? bytes : 0;
        }
        std::sort(small.begin(), small.end());
        ASSERT_GE(small.size(), std::size_t(2 * spare)) << "the segment was not filled";
        for (std::size_t i = 0; i < small.size(); ++i) {
            if (i < std::size_t(2 * spare) && i % 2 == 0)
                segment().deallocate(small[i]);
            else
                filler.push_back(small[i]);
        }
    }

    std::vector<void*> filler;
};

// What `act` said, run in a child process that a deadline kills: a search that loops over full
// slots (an insert searches first too) fails the test instead of holding up the suite.
std::string saidInTime(const std::function<void(const std::function<void(std::string)>&)>& act) {
    int pipe[2];
    if (::pipe(pipe) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        act([&](const std::string& text) { (void)!::write(pipe[1], text.data(), text.size()); });
        ::_exit(0);
    }
    ::close(pipe[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    std::string said;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            said = "did not end in 10 s; ";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (said.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        said = "ended with status " + std::to_string(status) + "; ";
    char chunk[512];
    for (ssize_t n; (n = ::read(pipe[0], chunk, sizeof chunk)) > 0;)
        said.append(chunk, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    return said;
}

TEST_P(FullTableTest, TakesValuesUntilRefusedAndStillAnswersForOnesItLacks) {
    Table table = GetParam().make(segment());
    fillLeaving(16, 32);

    const std::string said = saidInTime([&](const auto& fault) {
        int added = 0;
        bool refused = false;
        while (!refused && added < 64) {
            try {
                SegmentChange change(heap());
                table.add(added);
                ++added;
            } catch (const boost::interprocess::bad_alloc&) {
                refused = true;
            }
        }
        SegmentChange change(heap());
        if (!refused || added == 0)
            fault(std::to_string(added) + " values taken, none refused; ");
        if (table.size() != std::size_t(added))
            fault("the refused value left something; ");
        if (table.capacity() != 0 && table.size() >= table.capacity())
            fault("no empty slot is left of " + std::to_string(table.capacity()) + "; ");
        for (int i = 0; i < added; ++i) {
            if (!table.holds(i))
                fault("value " + std::to_string(i) + " lost; ");
        }
        for (int i = added; i < added + 200; ++i) {
            if (table.holds(i))
                fault("value " + std::to_string(i) + " found, never added; ");
        }
    });
    EXPECT_EQ("", said);

    SegmentChange change(heap());
    table.destroy();
}

INSTANTIATE_TEST_SUITE_P(EveryTable, FullTableTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.what);
                         });

} // namespace
