// The undo journal as the next holder of the segment's mutex finds it after a death: what the
// dead holder saved goes back, and nothing read from the shared journal makes it write outside
// the segment. A save is left out only where the transaction holds the bytes' old value already.

#include "journal_checks.h"
#include "segment_fixture.h"

#include "lm_lib/segment_heap.h"
#include "lm_lib/segment_journal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>

namespace {

using SegmentJournalTest = SegmentTest;

// An undo record as a dead holder would have left it: where, how many bytes, the bytes.
void plantRecord(SegmentHeap& heap, std::uint64_t& at, std::int64_t offset,
                 const std::string& bytes) {
    SegmentJournal& journal = heap.journal();
    char* record = heap.base() + journal.areaOffset + at;
    const std::int64_t header[2] = {offset, static_cast<std::int64_t>(bytes.size())};
    std::memcpy(record, header, sizeof header);
    std::memcpy(record + sizeof header, bytes.data(), bytes.size());
    at += sizeof header + (bytes.size() + 7) / 8 * 8;
    journal.used = at;
}

TEST_F(SegmentJournalTest, ADeadHoldersRecordsGoBackButNoneOutsideTheSegment) {
    SegmentHeap& heap = ShmDefine::heapOf(segment().get_segment_manager());
    char* block = static_cast<char*>(segment().allocate(32));
    std::memcpy(block, "changed by the dead holder......", 32);
    const std::int64_t offset = block - heap.base();

    struct Case {
        const char* what;
        std::int64_t offset;
    };
    const std::int64_t area = heap.journal().areaOffset;
    const Case outside[] = {
        {"before the segment", -64},
        {"in the journal's own area", area},
        {"past the segment's end", heap.journal().endOffset},
        {"far past it", std::int64_t{1} << 40},
    };
    for (const Case& c : outside) {
        std::uint64_t at = 0;
        plantRecord(heap, at, offset, std::string(32, 'a'));
        plantRecord(heap, at, c.offset, std::string(16, 'x'));
        { SegmentChange change(heap); } // the next holder of the mutex
        EXPECT_EQ(std::string(32, 'a'), std::string(block, 32)) << c.what;
        EXPECT_EQ(0u, heap.journal().used.load()) << c.what;
    }
    segment().deallocate(block);
    EXPECT_TRUE(segment().check_sanity());
}

// journalSave leaves a range out only when this transaction saved it whole before or handed out
// the block it lies in: otherwise a change it lets pass goes unsaved, and a death then keeps it.
// Each case changes a live block under the journal's checks.
TEST_F(SegmentJournalTest, ASaveIsLeftOutOnlyWhereTheTransactionHoldsTheOldBytes) {
    SegmentHeap& heap = ShmDefine::heapOf(segment().get_segment_manager());
    struct Case {
        const char* what;
        std::function<void(char* live)> change;
    };
    const auto saveAndChange = [](char* bytes, std::size_t size) {
        journalSave(bytes, size);
        ++bytes[size - 1];
    };
    const Case cases[] = {
        // A reference taken in one transaction and given back in the next.
        {"the same bytes in two transactions one after the other",
         [&](char* live) {
             for (int i = 0; i < 2; ++i) {
                 SegmentChange change(heap);
                 saveAndChange(live, 8);
             }
         }},
        {"a range that begins within the one saved last and ends past it",
         [&](char* live) {
             SegmentChange change(heap);
             saveAndChange(live, 8);
             saveAndChange(live, 16);
         }},
        // Past a block handed out lie the next block's header, which the allocation saved, then
        // that block's own bytes.
        {"the bytes of the block after one handed out",
         [&](char* live) {
             SegmentChange change(heap);
             SegmentTransaction::noteFresh(heap.journal(), live, 16);
             saveAndChange(live + 32, 8);
         }},
    };
    char* live = static_cast<char*>(segment().allocate(64));
    std::memset(live, 0, 64);
    for (const Case& c : cases)
        EXPECT_TRUE(everyChangeSavedFirst([&] { c.change(live); })) << c.what;
    segment().deallocate(live);
}

// A transaction whose journal runs short while it gives back its blocks keeps what it did so far
// and goes on with an empty journal: the blocks it handed out are then old ones, and a block it
// handed out and gave back before that point is free memory whose links a later release changes.
// Each journal filled to a little more in turn, so that for some the point falls between the two.
TEST_F(SegmentJournalTest, AReleaseAfterTheJournalRanShortSavesWhatItChanges) {
    SegmentHeap& heap = ShmDefine::heapOf(segment().get_segment_manager());
    const std::uint64_t capacity = heap.journal().capacity;
    char* big = static_cast<char*>(segment().allocate(capacity));
    for (std::uint64_t left = 4096; left >= 2048; left -= 8) {
        void* old = segment().allocate(32); // its release writes records of its own
        EXPECT_TRUE(everyChangeSavedFirst([&] {
            SegmentChange change(heap);
            void* first = segment().allocate(32);
            void* second = segment().allocate(32); // most likely next to the first
            std::memset(first, 'f', 32);           // as their users write them
            std::memset(second, 's', 32);
            const std::uint64_t used = heap.journal().used.load();
            journalSave(big, capacity - left - used - 16); // the journal then has `left` bytes
            segment().deallocate(first);
            segment().deallocate(old);
            segment().deallocate(second); // merges with the first
        })) << left
            << " bytes left in the journal";
    }
    segment().deallocate(big);
    EXPECT_TRUE(segment().check_sanity());
}

} // namespace
