#pragma once
// The small blocks the segment's big tables and long lists are made of. None is bigger than
// kBlockBytes: the record of a released name of a few bytes leaves a hole of about that size
// between held ones, so such a block still finds room in a segment that names of every length
// have left in pieces. A block is named by 4 bytes: its offset from the segment manager in steps
// of the heap's alignment, which reach 64 GiB.

#include "lm_lib/segment_heap.h"
#include "lm_lib/shm_define.h"

#include <cstddef>
#include <cstdint>

struct SegmentBlocks {
    using Offset = std::uint32_t;
    static constexpr std::size_t kBlockBytes = 256;
    static constexpr std::size_t kAlignment = SegmentHeap::Alignment;

    // What offsets count from.
    static char* base(ShmDefine::SegmentManager* manager) {
        return reinterpret_cast<char*>(manager);
    }
    static char* at(char* base, Offset offset) { return base + kAlignment * offset; }
    static Offset offsetOf(const char* base, const void* block) {
        return static_cast<Offset>((static_cast<const char*>(block) - base) / kAlignment);
    }
};
