#pragma once
// The containers of records that live in the shared segment: strings, ordered maps and
// vectors allocated from the segment, keyed and compared byte-wise.

#include "lm_lib/shm_define.h"

#include <boost/container/map.hpp>
#include <boost/container/string.hpp>
#include <boost/container/vector.hpp>

#include <string>
#include <string_view>

// Byte-wise order over anything with data() and size(): over the common length first, the
// shorter key first when one is a prefix of the other. Transparent, so a segment map is
// searched with a process string without copying it into the segment.
struct ByteWiseLess {
    using is_transparent = void;
    template <typename A, typename B> bool operator()(const A& a, const B& b) const {
        return std::string_view(a.data(), a.size()) < std::string_view(b.data(), b.size());
    }
};

struct SharedTypes {
    using VoidAllocator = ShmDefine::VoidAllocator;
    template <typename T> using Allocator = ShmDefine::Allocator<T>;
    using String = boost::container::basic_string<char, std::char_traits<char>, Allocator<char>>;
    template <typename K, typename V>
    using Map = boost::container::map<K, V, ByteWiseLess, Allocator<std::pair<const K, V>>>;
    template <typename T> using Vector = boost::container::vector<T, Allocator<T>>;

    static String makeString(const std::string& text, const VoidAllocator& allocator) {
        return String(text.data(), text.size(), Allocator<char>(allocator));
    }
};
