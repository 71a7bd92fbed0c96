// The undo journal as the next holder of the segment's mutex finds it after a death: what the
// dead holder saved goes back, and nothing read from the shared journal makes it write outside
// the segment.

#include "segment_fixture.h"

#include "lm_lib/segment_heap.h"
#include "lm_lib/segment_journal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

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

} // namespace
