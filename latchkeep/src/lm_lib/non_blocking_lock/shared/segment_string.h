#pragma once
// A string kept in the shared segment. A text of up to kInlineChars bytes (a token, a client id,
// most resource names) lies within the string itself; a longer one in a block of its own. The
// string takes 48 bytes.
//
// A journaled container (shared_types.h) saves the strings it moves, not the text they point to
// elsewhere in the segment. So a string never writes on a text it already holds: moving one into
// another swaps the two, and the text the target held goes with the moved-from string (given back
// whole when it is destroyed); a copy is made anew and swapped in the same way.

#include <boost/interprocess/detail/utilities.hpp>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

template <typename Allocator> class SegmentString {
public:
    using allocator_type = Allocator;
    static constexpr std::size_t kInlineChars = 36;

    SegmentString(const char* text, std::size_t size, const Allocator& allocator)
        : allocator_(allocator), size_(static_cast<std::uint32_t>(size)) {
        if (size > UINT32_MAX)
            throw std::length_error("A text of the shared segment is longer than 4 GiB");
        char* own = inlineText_;
        if (isLong()) {
            own = boost::interprocess::ipcdetail::to_raw_pointer(allocator_.allocate(size));
            setLongText(own);
        }
        std::memcpy(own, text, size);
    }
    SegmentString(const SegmentString& other)
        : SegmentString(other.data(), other.size(), other.allocator_) {}
    SegmentString(SegmentString&& other) noexcept : allocator_(other.allocator_), size_(0) {
        swap(other);
    }
    SegmentString& operator=(SegmentString&& other) noexcept {
        swap(other);
        return *this;
    }
    SegmentString& operator=(const SegmentString& other) {
        SegmentString copy(other);
        swap(copy);
        return *this;
    }
    ~SegmentString() {
        if (isLong())
            allocator_.deallocate(longText(), size_);
    }

    const char* data() const { return isLong() ? longText() : inlineText_; }
    std::size_t size() const { return static_cast<std::size_t>(size_); }
    bool empty() const { return size_ == 0; }
    Allocator get_allocator() const { return allocator_; }
    operator std::string_view() const { return std::string_view(data(), size()); }

    // Exchanges the texts; a long one stays where it is, only its place moves.
    void swap(SegmentString& other) noexcept {
        char* mine = isLong() ? longText() : nullptr;
        char* theirs = other.isLong() ? other.longText() : nullptr;
        char inlineMine[kInlineChars];
        std::memcpy(inlineMine, inlineText_, kInlineChars);
        std::memcpy(inlineText_, other.inlineText_, kInlineChars);
        std::memcpy(other.inlineText_, inlineMine, kInlineChars);
        std::swap(size_, other.size_);
        if (theirs != nullptr)
            setLongText(theirs);
        if (mine != nullptr)
            other.setLongText(mine);
    }

private:
    bool isLong() const { return size_ > kInlineChars; }
    // A long text's place is kept from the string's own, so that it holds in every process.
    char* longText() const {
        std::int64_t offset;
        std::memcpy(&offset, inlineText_, sizeof offset);
        return const_cast<char*>(reinterpret_cast<const char*>(this)) + offset;
    }
    void setLongText(char* text) {
        const std::int64_t offset = text - reinterpret_cast<char*>(this);
        std::memcpy(inlineText_, &offset, sizeof offset);
    }

    Allocator allocator_;
    std::uint32_t size_;
    // The text, or a long text's place. Zeroed first, so that the bytes past a short text never
    // carry a process's leftovers (a string made on the stack and moved in) into the segment.
    char inlineText_[kInlineChars] = {};
};
