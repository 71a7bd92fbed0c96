// The segment's vector for long lists: it holds what a vector of the process holds through every
// shape (one block, pages under one level of directory and under more), every change saved before
// it is made, all its memory given back; and it grows into a segment whose free memory lies in
// pieces until almost none is left.

#include "journal_checks.h"
#include "segment_fixture.h"

#include "lm_lib/non_blocking_lock/shared/paged_vector.h"
#include "lm_lib/non_blocking_lock/shared/shared_types.h"

#include <boost/interprocess/exceptions.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An element that owns memory of its own, as the detector's edges do.
struct Item {
    SharedTypes::String text;
    int number;

    Item(const SharedTypes::VoidAllocator& allocator, int number)
        : text(SharedTypes::makeString(textOf(number), allocator)), number(number) {}
    // Long enough for a block of its own now and then.
    static std::string textOf(int number) {
        return std::string(number % 7 == 0 ? 50 : 3, 'x') + std::to_string(number);
    }
};
using Items = PagedVector<Item>;

class PagedVectorTest : public SegmentTest {
protected:
    void SetUp() override {
        SegmentTest::SetUp();
        freeBefore = segment().get_free_memory();
        items = segment().construct<Items>(boost::interprocess::anonymous_instance)(allocator());
        freeWithEmptyList = segment().get_free_memory();
    }
    void TearDown() override {
        if (items != nullptr)
            segment().destroy_ptr(items);
        EXPECT_EQ(freeBefore, segment().get_free_memory()) << "memory was lost";
        SegmentTest::TearDown();
    }

    // Each act a transaction of its own, as the engine's calls are.
    template <typename Act> void change(const Act& act) {
        SegmentChange transaction(segmentHeapOf(*items));
        act();
    }
    // The items hold the numbers of `model`, in order, read by index and by both walks.
    void expectHolds(const std::vector<int>& model) {
        ASSERT_EQ(model.size(), items->size());
        std::size_t at = 0;
        for (const Item& item : *items) {
            ASSERT_EQ(model[at], item.number) << "walked to " << at;
            ASSERT_EQ(Item::textOf(model[at]), std::string(item.text)) << "walked to " << at;
            ++at;
        }
        ASSERT_EQ(model.size(), at);
        std::vector<int> visited;
        items->forEach([&](const Item& item) { visited.push_back(item.number); });
        ASSERT_EQ(model, visited);
        for (std::size_t i = 0; i < model.size(); i += 97)
            ASSERT_EQ(model[i], (*items)[i].number) << "read at " << i;
    }

    std::size_t freeBefore = 0;
    std::size_t freeWithEmptyList = 0;
    Items* items = nullptr;
};

constexpr int kPerPage = static_cast<int>(Items::kPerPage);
constexpr int kFanOut = static_cast<int>(Items::kFanOut);

// Sizes around each change of shape, and the levels of directory each has.
struct Shape {
    int size;
    std::uint32_t levels;
};
const Shape kShapes[] = {
    {1, 0},
    {kPerPage, 0},
    {kPerPage + 1, 1},
    {kPerPage * kFanOut, 1},
    {kPerPage * kFanOut + 1, 2},
    {kPerPage * kFanOut * 3 + 2, 2},
};

TEST_F(PagedVectorTest, GrowingAndShrinkingThroughEveryShapeItHoldsWhatAVectorHolds) {
    std::vector<int> model;
    const auto throughEveryShape = [&] {
        for (const Shape& shape : kShapes) {
            change([&] {
                while (static_cast<int>(model.size()) < shape.size) {
                    const int number = static_cast<int>(model.size());
                    ASSERT_EQ(number, items->emplace_back(allocator(), number).number);
                    model.push_back(number);
                }
            });
            SCOPED_TRACE("grown to " + std::to_string(shape.size));
            expectHolds(model);
            EXPECT_EQ(shape.levels, items->levels());
        }
        // Erasures that move elements across pages, then down through every shape again.
        change([&] {
            items->erase(items->begin());
            model.erase(model.begin());
            const std::size_t middle = model.size() / 2;
            *items->edit(middle) = Item(allocator(), -1);
            model[middle] = -1;
            items->eraseAt(middle + 1);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(middle) + 1);
        });
        expectHolds(model);
        for (auto shape = std::rbegin(kShapes); shape != std::rend(kShapes); ++shape) {
            change([&] {
                std::size_t asked = 0;
                const std::size_t keep = static_cast<std::size_t>(shape->size);
                const std::size_t erased =
                    items->eraseIf([&](const Item&) { return asked++ % 2 == 1 || asked > keep; });
                EXPECT_EQ(model.size(), asked) << "each element is asked of once";
                std::vector<int> kept;
                for (std::size_t i = 0; i < model.size(); ++i) {
                    if (i % 2 == 0 && i < keep)
                        kept.push_back(model[i]);
                }
                EXPECT_EQ(model.size() - kept.size(), erased);
                model = kept;
            });
            SCOPED_TRACE("erased to " + std::to_string(model.size()));
            expectHolds(model);
        }
        change([&] { items->clear(); });
        expectHolds({});
        EXPECT_EQ(0u, items->levels());
    };
    EXPECT_TRUE(everyChangeSavedFirst(throughEveryShape));
    EXPECT_EQ(freeWithEmptyList, segment().get_free_memory()) << "an emptied list keeps memory";
}

TEST_F(PagedVectorTest, AnEmptiedListTakesNoMemoryAndAnUndoneGrowthKeepsNothing) {
    change([&] {
        for (int i = 0; i < kPerPage * kFanOut + 1; ++i)
            items->emplace_back(allocator(), i);
    });
    change([&] { items->clear(); });
    EXPECT_EQ(freeWithEmptyList, segment().get_free_memory()) << "an emptied list keeps memory";
    try {
        change([&] {
            for (int i = 0; i < kPerPage * kFanOut * 2; ++i)
                items->emplace_back(allocator(), i);
            throw std::runtime_error("the call fails");
        });
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(items->empty());
    EXPECT_EQ(freeWithEmptyList, segment().get_free_memory());
}

// Blocks of 496 bytes fill the segment, and every other one goes: half of it is free, in holes of
// 512 bytes. A list then grows until it finds no room: by then almost nothing is left.
TEST_F(PagedVectorTest, AListGrowsIntoASegmentLeftInPiecesUntilAlmostNothingIsFree) {
    std::vector<void*> blocks;
    while (void* block = segment().allocate(496, std::nothrow))
        blocks.push_back(block);
    for (std::size_t i = 0; i < blocks.size(); i += 2)
        segment().deallocate(blocks[i]);
    const std::size_t spread = segment().get_free_memory();
    ASSERT_GT(spread, segment().get_size() / 3);

    std::size_t held = 0;
    try {
        for (;;) {
            change(
                [&] { items->emplace_back(allocator(), 1); }); // a short text: no block of its own
            ++held;
        }
    } catch (const boost::interprocess::bad_alloc&) {
    }
    EXPECT_LT(segment().get_free_memory(), segment().get_size() / 20)
        << held << " elements held, refused with " << segment().get_free_memory() << " of "
        << spread << " bytes free";
    change([&] { items->clear(); });
    for (std::size_t i = 1; i < blocks.size(); i += 2)
        segment().deallocate(blocks[i]);
}

} // namespace
