/*
 * Sorts a segment's first word into what it says of the segment. The fixed states of earlier
 * engines each map to one kind. Any other word counts as built with a layout only when builtLayout
 * accepts it, and is otherwise broken.
 */
#include "lm_lib/segment_state.h"

namespace ShmDefine {

std::optional<std::uint32_t> builtLayout(std::uint32_t state) {
    const std::uint32_t layout = state & 0xFFFFu;
    // A nonzero low half must rebuild the whole word: 0x4C4B0006 gives layout 6, while 0x12340006
    // rebuilds to 0x4C4B0006 instead and so names none.
    if (layout == 0 || builtWithLayout(layout) != state)
        return std::nullopt;
    return layout;
}

SegmentWord segmentWord(std::uint32_t state) {
    switch (state) {
    case kSegmentUnbuilt:
    case kSegmentBuilding:
        return SegmentWord::BeingMade;
    case kSegmentBuilt:
        return SegmentWord::BuiltBefore;
    case kSegmentSetAside:
        return SegmentWord::SetAside;
    default:
        return builtLayout(state) ? SegmentWord::BuiltWith : SegmentWord::Broken;
    }
}

} // namespace ShmDefine
