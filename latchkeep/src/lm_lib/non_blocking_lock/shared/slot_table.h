#pragma once
// The open-addressing core of the segment's hash tables (shared_hash_map.h): an array of 64-bit
// slots probed linearly, each empty, a tombstone, or a value the owner gives a meaning (the place
// of a node, a number). Every slot write and every change of the counts is journaled first.
//
// The smallest array (kSmallest slots) lies within the table itself, so a small table allocates
// nothing and an empty one takes no memory of the segment. A bigger array is a block of its own:
// the table grows (or, once tombstones pile up, is rebuilt) into a new block, so the old block is
// not changed and needs no undo record, only the table's header does; the old one is given back
// when the transaction ends. An erase leaves a tombstone; once the table is an eighth full it moves
// into an array of half the size (when the segment has room for it). So the memory a table takes
// follows what it holds.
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
    static constexpr std::uint32_t kSmallest = 8;

    SlotTable() = default;
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;

    std::uint32_t size() const { return live_; }
    std::uint32_t capacity() const { return capacity_; }
    // The slots; `base` is the segment manager's address, which array offsets count from.
    std::int64_t* slots(char* base) const {
        return arrayOffset_ == 0 ? const_cast<std::int64_t*>(inline_)
                                 : reinterpret_cast<std::int64_t*>(base + arrayOffset_);
    }
    // The array's own block, or null while the slots lie within the table.
    void* ownArray(char* base) const { return arrayOffset_ == 0 ? nullptr : base + arrayOffset_; }
    static bool holdsValue(std::int64_t slot) { return slot > kTombstone; }

    // The slot of the value `matches` accepts, probing from `hash`, or kNone.
    template <typename Matches>
    std::uint32_t find(char* base, std::uint64_t hash, const Matches& matches) const {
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
        const std::uint64_t used = static_cast<std::uint64_t>(live_) + tombs_ + 1;
        if (used * 4 > static_cast<std::uint64_t>(capacity_) * 3) {
            // Past three quarters full the table grows. When the segment has no room left for the
            // bigger array, it goes on filling up to seven eighths first: its searches take longer
            // steps, and the segment's last bytes still take names.
            const bool roomLeft = used * 8 <= static_cast<std::uint64_t>(capacity_) * 7;
            rebuild(manager, hashOf, live_ + 1, roomLeft ? kWhenRoom : kOrThrow);
        }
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

    // Empties the slot. Never throws.
    template <typename HashOf>
    void remove(ShmDefine::SegmentManager* manager, std::uint32_t at, const HashOf& hashOf) {
        std::int64_t& slot = slots(base(manager))[at];
        journalSaveObject(slot);
        journalHeader();
        slot = kTombstone;
        --live_;
        ++tombs_;
        if (live_ == 0 && arrayOffset_ == 0)
            clearInline();
        else if (capacity_ > kSmallest && live_ * 8 <= capacity_)
            rebuild(manager, hashOf, live_, kWhenRoom);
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
    enum Want { kOrThrow, kWhenRoom };

    void journalHeader() {
        journalSave(&arrayOffset_, reinterpret_cast<const char*>(inline_) -
                                       reinterpret_cast<const char*>(&arrayOffset_));
    }

    std::uint32_t freeSlot(char* base, std::uint64_t hash) const {
        const std::int64_t* all = slots(base);
        const std::uint32_t mask = capacity_ - 1;
        std::uint32_t i = static_cast<std::uint32_t>(hash) & mask;
        while (holdsValue(all[i]))
            i = (i + 1) & mask;
        return i;
    }

    // Moves the values into an array with room for `room` values at half load at most: the
    // table's own slots when they suffice, else a new block. Without room in the segment it throws
    // boost::interprocess::bad_alloc (kOrThrow) or does nothing (kWhenRoom), the table unchanged
    // either way.
    template <typename HashOf>
    void rebuild(ShmDefine::SegmentManager* manager, const HashOf& hashOf, std::uint32_t room,
                 Want want) {
        std::uint32_t wanted = kSmallest;
        while (wanted < room * 2)
            wanted *= 2;
        char* at = base(manager);
        std::int64_t* into = const_cast<std::int64_t*>(inline_);
        void* block = nullptr;
        if (wanted > kSmallest) {
            block = want == kOrThrow
                        ? manager->allocate(sizeof(std::int64_t) * wanted)
                        : manager->allocate(sizeof(std::int64_t) * wanted, std::nothrow);
            if (block == nullptr)
                return;
            into = static_cast<std::int64_t*>(block); // handed out fresh: nothing to save of it
        } else if (arrayOffset_ == 0) {
            // Rebuilt within itself: the values are copied out first.
            std::int64_t values[kSmallest];
            std::memcpy(values, inline_, sizeof values);
            clearInline();
            place(values, kSmallest, into, wanted, hashOf);
            return;
        } else {
            journalSave(inline_, sizeof inline_);
        }
        std::memset(into, 0, sizeof(std::int64_t) * wanted);
        place(slots(at), capacity_, into, wanted, hashOf);
        journalHeader();
        void* old = ownArray(at);
        arrayOffset_ = block == nullptr ? 0 : static_cast<char*>(block) - at;
        capacity_ = wanted;
        tombs_ = 0;
        if (old != nullptr)
            manager->deallocate(old); // given back when the transaction ends
    }

    template <typename HashOf>
    static void place(const std::int64_t* from, std::uint32_t count, std::int64_t* into,
                      std::uint32_t capacity, const HashOf& hashOf) {
        const std::uint32_t mask = capacity - 1;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!holdsValue(from[i]))
                continue;
            std::uint32_t j = static_cast<std::uint32_t>(hashOf(from[i])) & mask;
            while (into[j] != kEmpty)
                j = (j + 1) & mask;
            into[j] = from[i];
        }
    }

    // Empties the table's own slots (the values are elsewhere or gone).
    void clearInline() {
        journalSave(inline_, sizeof inline_);
        journalHeader();
        std::memset(inline_, 0, sizeof inline_);
        tombs_ = 0;
    }

    // The header: journaled as one.
    std::int64_t arrayOffset_ = 0; // from the segment manager; 0 while the slots are inline_
    std::uint32_t capacity_ = kSmallest;
    std::uint32_t live_ = 0;
    std::uint32_t tombs_ = 0;
    std::uint32_t unused_ = 0;
    std::int64_t inline_[kSmallest] = {};
};
