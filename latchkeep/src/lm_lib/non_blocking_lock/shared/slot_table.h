#pragma once
// The open-addressing core of the segment's hash tables (shared_hash_map.h): an array of 64-bit
// slots probed linearly, each empty, a tombstone, or a value the owner gives a meaning (the place
// of a node, a number). Every slot write and every change of the counts is journaled first. The
// array grows (or, once tombstones pile up, is rebuilt) into a new block: the old block is not
// changed, so it needs no undo record, only the table's header does, and it is given back when the
// transaction ends. An erase leaves a tombstone; once the table is an eighth full it moves into an
// array of half the size (when the segment has room for it), and the last erase gives the array
// back: the memory a table takes follows what it holds.
//
// The owner runs every call within a transaction of the segment (lm_lib/segment_journal.h).

#include "lm_lib/segment_journal.h"
#include "lm_lib/shm_define.h"

#include <cstdint>
#include <cstring>
#include <new>

class SlotTable {
public:
    static constexpr std::int64_t kEmpty = 0;
    static constexpr std::int64_t kTombstone = 1;
    static constexpr std::uint32_t kNone = 0xffffffffu;

    std::uint32_t size() const { return live_; }
    std::uint32_t capacity() const { return capacity_; }
    // The slots from `base` (the segment manager), or null when the table has none.
    std::int64_t* slots(char* base) const {
        return arrayOffset_ == 0 ? nullptr : reinterpret_cast<std::int64_t*>(base + arrayOffset_);
    }
    static bool holdsValue(std::int64_t slot) { return slot > kTombstone; }

    // The slot of the value `matches` accepts, probing from `hash`, or kNone.
    template <typename Matches>
    std::uint32_t find(char* base, std::uint64_t hash, const Matches& matches) const {
        if (capacity_ == 0)
            return kNone;
        const std::int64_t* all = slots(base);
        const std::uint32_t mask = capacity_ - 1;
        for (std::uint32_t i = static_cast<std::uint32_t>(hash) & mask;; i = (i + 1) & mask) {
            if (all[i] == kEmpty)
                return kNone;
            if (holdsValue(all[i]) && matches(all[i]))
                return i;
        }
    }

    // Makes room for one more value (growing into a new array when it would be too full) and
    // returns the slot a value of `hash` goes to. `hashOf` gives the hash of a stored value. Throws
    // boost::interprocess::bad_alloc with the table unchanged.
    template <typename HashOf>
    std::uint32_t placeForOne(ShmDefine::SegmentManager* manager, std::uint64_t hash,
                              const HashOf& hashOf) {
        if ((static_cast<std::uint64_t>(live_) + tombs_ + 1) * 4 >
            static_cast<std::uint64_t>(capacity_) * 3)
            rebuild(manager, hashOf, kOrThrow);
        return freeSlot(base(manager), hash);
    }

    // Puts the value into the slot placeForOne gave.
    void put(ShmDefine::SegmentManager* manager, std::uint32_t at, std::int64_t value) {
        std::int64_t& slot = slots(base(manager))[at];
        journalSaveObject(slot);
        journalHeader();
        if (slot == kTombstone)
            --tombs_;
        slot = value;
        ++live_;
    }

    // Empties the slot; the last value gone gives the array back. Never throws.
    template <typename HashOf>
    void remove(ShmDefine::SegmentManager* manager, std::uint32_t at, const HashOf& hashOf) {
        std::int64_t& slot = slots(base(manager))[at];
        journalSaveObject(slot);
        journalHeader();
        slot = kTombstone;
        --live_;
        ++tombs_;
        if (live_ == 0)
            releaseArray(manager);
        else if (capacity_ > kSmallest && live_ * 8 <= capacity_)
            rebuild(manager, hashOf, kWhenRoom);
    }

    // The first slot holding a value from `at` on, or capacity() when none.
    std::uint32_t nextValue(char* base, std::uint32_t at) const {
        const std::int64_t* all = slots(base);
        while (at < capacity_ && !holdsValue(all[at]))
            ++at;
        return at;
    }

    static char* base(ShmDefine::SegmentManager* manager) {
        return reinterpret_cast<char*>(manager);
    }

private:
    void journalHeader() { journalSave(this, sizeof *this); }

    std::uint32_t freeSlot(char* base, std::uint64_t hash) const {
        const std::int64_t* all = slots(base);
        const std::uint32_t mask = capacity_ - 1;
        std::uint32_t i = static_cast<std::uint32_t>(hash) & mask;
        while (holdsValue(all[i]))
            i = (i + 1) & mask;
        return i;
    }

    static constexpr std::uint32_t kSmallest = 8;

    enum Want { kOrThrow, kWhenRoom };

    // Moves the values into a new array with room for one more at half load at most. Without
    // room in the segment it throws boost::interprocess::bad_alloc (kOrThrow) or does nothing
    // (kWhenRoom), the table unchanged either way.
    template <typename HashOf>
    void rebuild(ShmDefine::SegmentManager* manager, const HashOf& hashOf, Want want) {
        std::uint32_t wanted = kSmallest;
        while (wanted < (live_ + 1) * 2)
            wanted *= 2;
        void* fresh = want == kOrThrow
                          ? manager->allocate(sizeof(std::int64_t) * wanted)
                          : manager->allocate(sizeof(std::int64_t) * wanted, std::nothrow);
        if (fresh == nullptr)
            return; // the array is handed out fresh: nothing to save of it
        std::memset(fresh, 0, sizeof(std::int64_t) * wanted);
        auto* into = static_cast<std::int64_t*>(fresh);
        const std::uint32_t mask = wanted - 1;
        char* at = base(manager);
        if (const std::int64_t* from = slots(at)) {
            for (std::uint32_t i = 0; i < capacity_; ++i) {
                if (!holdsValue(from[i]))
                    continue;
                std::uint32_t j = static_cast<std::uint32_t>(hashOf(from[i])) & mask;
                while (into[j] != kEmpty)
                    j = (j + 1) & mask;
                into[j] = from[i];
            }
        }
        journalHeader();
        void* old = slots(at);
        arrayOffset_ = static_cast<char*>(fresh) - at;
        capacity_ = wanted;
        tombs_ = 0;
        if (old != nullptr)
            manager->deallocate(old); // given back when the transaction ends
    }

    void releaseArray(ShmDefine::SegmentManager* manager) {
        void* old = slots(base(manager));
        arrayOffset_ = 0;
        capacity_ = 0;
        tombs_ = 0;
        manager->deallocate(old);
    }

    std::int64_t arrayOffset_ = 0; // from the segment manager; 0 when there is no array
    std::uint32_t capacity_ = 0;   // a power of two, or 0
    std::uint32_t live_ = 0;
    std::uint32_t tombs_ = 0;
    std::uint32_t unused_ = 0;
};
