#pragma once
// The journal's map of the blocks a finished change still has to give back (segment_journal.h):
// a bit per block start, in the segment's words. Its bits are set without records (the map is no
// part of what the journal restores) and read in address order.

#include <cstdint>

class PendingBlockMap {
public:
    explicit PendingBlockMap(std::uint64_t* words) : words_(words) {}

    void mark(std::uint64_t bit) { words_[bit / 64] |= std::uint64_t{1} << (bit % 64); }

    // The first marked bit in [from, end), or `end`.
    std::uint64_t nextMarked(std::uint64_t from, std::uint64_t end) const {
        for (std::uint64_t word = from / 64; word * 64 < end; ++word) {
            std::uint64_t bits = words_[word];
            if (word == from / 64)
                bits &= ~std::uint64_t{0} << (from % 64);
            if (bits != 0) {
                const std::uint64_t found =
                    word * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits));
                return found < end ? found : end;
            }
        }
        return end;
    }

    // Clears every bit of [from, to).
    void clear(std::uint64_t from, std::uint64_t to) {
        for (std::uint64_t bit = from; bit < to;) {
            const std::uint64_t word = bit / 64;
            const std::uint64_t upTo = to - word * 64 < 64 ? to - word * 64 : 64;
            const std::uint64_t low = ~std::uint64_t{0} << (bit % 64);
            const std::uint64_t high =
                upTo == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << upTo) - 1;
            words_[word] &= ~(low & high);
            bit = word * 64 + 64;
        }
    }

private:
    std::uint64_t* words_;
};
