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
#include <vector>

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

// Marks a dead holder left in the map of blocks to give back: a change that stood with them goes
// on giving them back, and marks of a change that never stood (its holder died before the store
// that lets it stand, and the change was undone) give back nothing, even to a later change whose
// blocks lie on both sides of them; a word of the map's state that points past the map is kept to
// the map.
TEST_F(SegmentJournalTest, MarksADeadHolderLeftGoBackOnlyWhereItsChangeStood) {
    SegmentHeap& heap = ShmDefine::heapOf(segment().get_segment_manager());
    SegmentJournal& journal = heap.journal();
    auto* map = reinterpret_cast<std::uint64_t*>(heap.base() + journal.pendingOffset);
    const auto bitOf = [&](void* block) {
        return static_cast<std::uint64_t>(static_cast<char*>(block) - heap.base()) / 16;
    };
    const auto blocks = [&](int count) {
        std::vector<void*> made;
        for (int i = 0; i < count; ++i)
            made.push_back(segment().allocate(48));
        return made;
    };
    // As its holder leaves them: the range first, then the bits.
    const auto mark = [&](const std::vector<void*>& marked) {
        journal.markedFrom = bitOf(marked.front());
        journal.markedTo = bitOf(marked.back()) + 1;
        for (void* block : marked)
            map[bitOf(block) / 64] |= std::uint64_t{1} << (bitOf(block) % 64);
    };
    const auto mapIsClear = [&] {
        for (std::uint64_t word = 0; word < journal.pendingOffset / 16 / 64; ++word) {
            if (map[word] != 0)
                return false;
        }
        return true;
    };
    const std::size_t freeAtStart = segment().get_free_memory();

    // Stood: the change's word says so, with the marked blocks from pendingNext on.
    std::vector<void*> stood = blocks(40);
    mark(stood);
    journal.pendingNext = bitOf(stood[10]); // the first ten went back before the death
    journal.pendingEnd = journal.markedTo;
    journal.used = SegmentJournal::kGivingBack;
    { SegmentChange change(heap); } // the next holder of the mutex
    EXPECT_EQ(0u, journal.used.load());
    EXPECT_TRUE(mapIsClear());
    for (int i = 0; i < 10; ++i)
        segment().deallocate(stood[static_cast<std::size_t>(i)]);
    EXPECT_EQ(freeAtStart, segment().get_free_memory()) << "the marked blocks did not go back";
    EXPECT_TRUE(segment().check_sanity());

    // Never stood: blocks still in use, marked, and a later change that gives back blocks before
    // and after them with a journal too full for their records.
    std::vector<void*> before = blocks(40);
    std::vector<void*> live = blocks(40);
    std::vector<void*> after = blocks(40);
    mark(live);
    const std::size_t freeWithLive = segment().get_free_memory();
    char* big = static_cast<char*>(segment().allocate(journal.capacity));
    {
        SegmentChange change(heap);
        journalSave(big, journal.capacity - 2048 - journal.recordBytes() - 16);
        for (void* block : before)
            segment().deallocate(block);
        for (void* block : after)
            segment().deallocate(block);
    }
    segment().deallocate(big);
    EXPECT_TRUE(mapIsClear());
    EXPECT_TRUE(segment().check_sanity());
    const std::size_t blockBytes = 16 + 48; // each with its header
    EXPECT_EQ(freeWithLive + (before.size() + after.size()) * blockBytes,
              segment().get_free_memory())
        << "blocks in use were given back";
    for (void* block : live)
        segment().deallocate(block);
    EXPECT_EQ(freeAtStart, segment().get_free_memory());

    // A state that points past the map, and marks of what is no block in use: in the heap's own
    // header, a free block, and a block whose header says a free one lies before the segment
    // (a block's header: the bytes of a free one before it, then its own with flag 2 for that).
    char* freeBytes = static_cast<char*>(segment().allocate(4096));
    segment().deallocate(freeBytes);
    char* forged = static_cast<char*>(segment().allocate(48));
    std::uint64_t header[2];
    std::memcpy(header, forged - 16, sizeof header);
    const std::size_t freeWithForged = segment().get_free_memory();
    const std::uint64_t forgedHeader[2] = {std::uint64_t{1} << 40, header[1] | 2};
    std::memcpy(forged - 16, forgedHeader, sizeof forgedHeader);
    mark({heap.base() + 16, freeBytes, forged});
    journal.markedFrom = 0;
    journal.markedTo = std::uint64_t{1} << 62;
    journal.pendingNext = 0;
    journal.pendingEnd = std::uint64_t{1} << 62;
    journal.used = SegmentJournal::kGivingBack;
    { SegmentChange change(heap); }
    EXPECT_EQ(0u, journal.used.load());
    EXPECT_EQ(freeWithForged, segment().get_free_memory());
    std::memcpy(forged - 16, header, sizeof header);
    segment().deallocate(forged);
    EXPECT_EQ(freeAtStart, segment().get_free_memory());
    EXPECT_TRUE(segment().check_sanity());
}

} // namespace
