#pragma once
// A string kept in the shared segment.
//
// A journaled container (shared_types.h) saves the strings it moves, not the text they point to
// elsewhere in the segment. So a string never writes on text it already holds once it is made:
// moving one into another swaps the two, and the text the target held goes with the moved-from
// string (given back whole when it is destroyed); a copy is made anew and swapped in the same way.
// A plain string's assignment would write into the old text, which an undo could not restore.

#include <boost/container/string.hpp>

#include <string>
#include <utility>

template <typename Allocator>
class SegmentString
    : public boost::container::basic_string<char, std::char_traits<char>, Allocator> {
    using Base = boost::container::basic_string<char, std::char_traits<char>, Allocator>;

public:
    using Base::Base;
    SegmentString(const SegmentString&) = default;
    SegmentString(SegmentString&&) noexcept = default;
    SegmentString& operator=(SegmentString&& other) noexcept {
        Base::swap(other);
        return *this;
    }
    SegmentString& operator=(const SegmentString& other) {
        SegmentString copy(other);
        Base::swap(copy);
        return *this;
    }
    ~SegmentString() = default;
};
