#pragma once
// The segment's first word: how far its maker got and, from layout 6 on, which layout it has.
//
// The engines of layout 5 and before wrote kSegmentBuilt once the segment was built, and read this
// word before anything else of a segment they find: they use the segment only at kSegmentBuilt,
// wait a moment at kSegmentUnbuilt or kSegmentBuilding, and refuse every other word as broken
// without reading further. From layout 6 on a built segment's word names its layout, so that an
// engine of any layout tells from this word alone, never reading the rest, whether a segment is
// its own: an earlier engine refuses this one cleanly, a later one knows which layout it meets.

#include <cstdint>
#include <optional>

namespace ShmDefine {

enum SegmentState : std::uint32_t {
    kSegmentUnbuilt = 0,
    kSegmentBuilding = 1,
    kSegmentBuilt = 2, // built by an engine of layout 5 or before
    kSegmentBroken = 3,
    // A segment of another layout that no process mapped, whose contents a process is replacing
    // with its own layout's under the users lock held alone.
    kSegmentSetAside = 4,
};

// The word of a segment built with the layout (1 to 0xFFFF).
constexpr std::uint32_t builtWithLayout(std::uint32_t layout) {
    return 0x4C4B0000u | layout; // "LK" in the high half
}

// What a segment's word says of the segment.
enum class SegmentWord {
    BeingMade, // kSegmentUnbuilt or kSegmentBuilding: an earlier engine's maker builds it in place
    BuiltBefore, // kSegmentBuilt: built by an engine of layout 5 or before
    BuiltWith,   // built with the layout that builtLayout gives
    SetAside,    // kSegmentSetAside
    Broken,      // kSegmentBroken, or no word any engine writes
};
SegmentWord segmentWord(std::uint32_t state);

// The layout a word of SegmentWord::BuiltWith names; none for any other word.
std::optional<std::uint32_t> builtLayout(std::uint32_t state);

} // namespace ShmDefine
