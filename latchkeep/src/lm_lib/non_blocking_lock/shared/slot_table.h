#pragma once
// The open-addressing core of the segment's hash tables (shared_hash_map.h): an array of 64-bit
// slots probed linearly, each empty, a tombstone, or a value the owner gives a meaning (the place
// of a node, a number). Every slot write and every change of the counts is journaled first.
//
// The smallest array (kSmallest slots) lies within the table itself, so a small table allocates
// nothing and an empty one takes no memory of the segment. An array of up to a page (kPageSlots)
// is a block of its own; a bigger one is made of pages, each a block of its own, listed in a
// directory block. So no table ever needs a block bigger than a page (or its directory, 4 bytes
// a page), which a segment whose free memory lies in pieces between held names still has. The table
// grows (or, once tombstones pile up, is rebuilt) into a new array, so the old one is not changed
// and needs no undo record, only the table's header does; the old one is given back when the
// transaction ends. An erase leaves a tombstone; once the table is an eighth full it moves into an
// array of half the size (when the segment has room for it). So the memory a table takes follows
// what it holds.
//
// The owner runs every call within a transaction of the segment (lm_lib/segment_journal.h).

#include "lm_lib/segment_journal.h"
#include "lm_lib/shm_define.h"

#include <boost/interprocess/exceptions.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

class SlotTable {
public:
    static constexpr std::int64_t kEmpty = 0;
    static constexpr std::int64_t kTombstone = 1;
    static constexpr std::uint32_t kNone = 0xffffffffu;
    static constexpr std::uint32_t kSmallest = 8;
    // The slots of one page: 1 KiB, which the room a released name of a kilobyte leaves takes.
    // With 4 bytes a page, the directory of a table of 32,768 slots is 1 KiB too.
    static constexpr std::uint32_t kPageSlots = 128;

    SlotTable() = default;
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;

    std::uint32_t size() const { return live_; }
    std::uint32_t capacity() const { return capacity_; }
    // The slot `at`; `base` is the segment manager's address, which array offsets count from.
    std::int64_t slot(char* base, std::uint32_t at) const { return array(base).slot(at); }
    static bool holdsValue(std::int64_t slot) { return slot > kTombstone; }

    // The slot of the value `matches` accepts, probing from `hash`, or kNone.
    template <typename Matches>
    std::uint32_t find(char* base, std::uint64_t hash, const Matches& matches) const {
        bool empty = false;
        const std::uint32_t at = array(base).probe(hash, [&](std::int64_t slot) {
            if (slot == kEmpty)
                return empty = true;
            return holdsValue(slot) && matches(slot);
        });
        return empty ? kNone : at;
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
        const std::uint32_t at =
            array(base(manager)).probe(hash, [](std::int64_t slot) { return !holdsValue(slot); });
        if (at == kNone)
            throw boost::interprocess::bad_alloc(); // a full table: never, with the room kept
        return at;
    }

    // Puts the value into the slot placeForOne gave.
    void put(ShmDefine::SegmentManager* manager, std::uint32_t at, std::int64_t value) {
        std::int64_t& slot = array(base(manager)).slot(at);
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
        std::int64_t& slot = array(base(manager)).slot(at);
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
        const Array all = array(base);
        while (at < capacity_) {
            const Run run = all.run(at);
            for (const std::int64_t* slot = run.first; at < run.end; ++at, ++slot) {
                if (holdsValue(*slot))
                    return at;
            }
        }
        return capacity_;
    }

    // Gives the memory of the slots back when the transaction ends: the owner's last call.
    void release(ShmDefine::SegmentManager* manager) const {
        releaseArray(manager, arrayOffset_, capacity_);
    }

    static char* base(ShmDefine::SegmentManager* manager) {
        return reinterpret_cast<char*>(manager);
    }

private:
    enum Want { kOrThrow, kWhenRoom };
    static constexpr std::size_t kPageBytes = sizeof(std::int64_t) * kPageSlots;
    // A page in the directory: its offset in steps of the segment's alignment, so that 4 bytes
    // reach 64 GiB and the directory is half as big.
    using Page = std::uint32_t;
    static constexpr std::size_t kPageAlignment = SegmentHeap::Alignment;
    static std::int64_t* pageAt(char* base, Page page) {
        return reinterpret_cast<std::int64_t*>(base + kPageAlignment * page);
    }

    // Slots [at, end) lie one after the other from `first`.
    struct Run {
        std::int64_t* first;
        std::uint32_t end;
    };

    // Where the slots of an array lie: all of them one after the other (`flat`) up to a page,
    // else in pages listed by `directory` (their offsets from `base`).
    struct Array {
        char* base;
        std::int64_t* flat;
        const Page* directory;
        std::uint32_t capacity;

        Run run(std::uint32_t at) const {
            if (flat != nullptr)
                return {flat + at, capacity};
            return {pageAt(base, directory[at / kPageSlots]) + at % kPageSlots,
                    (at | (kPageSlots - 1)) + 1};
        }
        std::int64_t& slot(std::uint32_t at) const { return *run(at).first; }

        // The first slot from the home of `hash` on that `stop` accepts, each slot looked at once
        // at most; kNone when none.
        template <typename Stop> std::uint32_t probe(std::uint64_t hash, const Stop& stop) const {
            const std::uint32_t mask = capacity - 1;
            std::uint32_t at = static_cast<std::uint32_t>(hash) & mask;
            for (std::uint32_t left = capacity; left != 0;) {
                const Run slots = run(at);
                const std::uint32_t steps = std::min(slots.end - at, left);
                for (std::uint32_t i = 0; i < steps; ++i) {
                    if (stop(slots.first[i]))
                        return at + i;
                }
                left -= steps;
                at = (at + steps) & mask;
            }
            return kNone;
        }
    };

    static Array arrayAt(char* base, std::int64_t offset, std::uint32_t capacity) {
        if (capacity > kPageSlots)
            return {base, nullptr, reinterpret_cast<const Page*>(base + offset), capacity};
        return {base, reinterpret_cast<std::int64_t*>(base + offset), nullptr, capacity};
    }
    Array array(char* base) const {
        if (arrayOffset_ == 0)
            return {base, const_cast<std::int64_t*>(inline_), nullptr, capacity_};
        return arrayAt(base, arrayOffset_, capacity_);
    }

    void journalHeader() {
        journalSave(&arrayOffset_, reinterpret_cast<const char*>(inline_) -
                                       reinterpret_cast<const char*>(&arrayOffset_));
    }

    // A new array of `capacity` empty slots, all of it fresh memory (nothing to save of it): its
    // offset. Without room in the segment it throws boost::interprocess::bad_alloc (kOrThrow) or
    // returns 0 (kWhenRoom), having kept nothing.
    static std::int64_t newArray(ShmDefine::SegmentManager* manager, std::uint32_t capacity,
                                 Want want) {
        char* at = base(manager);
        const std::uint32_t pages = capacity / kPageSlots;
        const std::size_t blockBytes = pages <= 1 ? sizeof(std::int64_t) * capacity : kPageBytes;
        SegmentHeap& heap = ShmDefine::heapOf(manager);
        // No tries that cannot succeed: a segment near full would try at each insert.
        if (heap.get_free_memory() <
            std::max<std::size_t>(pages, 1) * (blockBytes + SegmentHeap::BlockHeaderBytes) +
                (pages > 1 ? sizeof(Page) * pages : 0))
            return refused(want);
        void* first =
            manager->allocate(pages > 1 ? sizeof(Page) * pages : blockBytes, std::nothrow);
        if (first == nullptr)
            return refused(want);
        if (pages <= 1) {
            std::memset(first, 0, blockBytes);
            return static_cast<char*>(first) - at;
        }
        auto* directory = static_cast<Page*>(first);
        for (std::uint32_t page = 0; page < pages; ++page) {
            void* slots = manager->allocate(kPageBytes, std::nothrow);
            if (slots == nullptr) {
                // Given back at once, so that the rest of the transaction finds the room.
                for (std::uint32_t taken = page; taken-- > 0;)
                    heap.releaseUnused(pageAt(at, directory[taken]));
                heap.releaseUnused(directory);
                return refused(want);
            }
            std::memset(slots, 0, kPageBytes);
            directory[page] = static_cast<Page>((static_cast<char*>(slots) - at) / kPageAlignment);
        }
        return static_cast<char*>(first) - at;
    }
    static std::int64_t refused(Want want) {
        if (want == kOrThrow)
            throw boost::interprocess::bad_alloc();
        return 0;
    }

    // Gives the array's blocks back when the transaction ends.
    static void releaseArray(ShmDefine::SegmentManager* manager, std::int64_t offset,
                             std::uint32_t capacity) {
        if (offset == 0)
            return;
        char* at = base(manager);
        if (capacity > kPageSlots) {
            const auto* directory = reinterpret_cast<const Page*>(at + offset);
            for (std::uint32_t page = 0; page < capacity / kPageSlots; ++page)
                manager->deallocate(pageAt(at, directory[page]));
        }
        manager->deallocate(at + offset);
    }

    // Moves the values into an array with room for `room` values at half load at most: the
    // table's own slots when they suffice, else a new array. Without room in the segment it throws
    // boost::interprocess::bad_alloc (kOrThrow) or does nothing (kWhenRoom), the table unchanged
    // either way.
    template <typename HashOf>
    void rebuild(ShmDefine::SegmentManager* manager, const HashOf& hashOf, std::uint32_t room,
                 Want want) {
        std::uint32_t wanted = kSmallest;
        while (wanted < room * 2)
            wanted *= 2;
        char* at = base(manager);
        std::int64_t offset = 0;
        if (wanted > kSmallest) {
            offset = newArray(manager, wanted, want);
            if (offset == 0)
                return;
        } else if (arrayOffset_ == 0) {
            // Rebuilt within itself: the values are copied out first.
            std::int64_t values[kSmallest];
            std::memcpy(values, inline_, sizeof values);
            clearInline();
            place(Array{at, values, nullptr, kSmallest}, array(at), hashOf);
            return;
        } else {
            journalSave(inline_, sizeof inline_);
            std::memset(inline_, 0, sizeof inline_);
        }
        place(array(at),
              offset == 0 ? Array{at, inline_, nullptr, kSmallest} : arrayAt(at, offset, wanted),
              hashOf);
        journalHeader();
        const std::int64_t oldOffset = arrayOffset_;
        const std::uint32_t oldCapacity = capacity_;
        arrayOffset_ = offset;
        capacity_ = wanted;
        tombs_ = 0;
        releaseArray(manager, oldOffset, oldCapacity); // given back when the transaction ends
    }

    template <typename HashOf>
    static void place(const Array& from, const Array& into, const HashOf& hashOf) {
        for (std::uint32_t at = 0; at < from.capacity;) {
            const Run run = from.run(at);
            for (const std::int64_t* slot = run.first; at < run.end; ++at, ++slot) {
                if (holdsValue(*slot)) {
                    const std::uint32_t free = into.probe(
                        hashOf(*slot), [](std::int64_t value) { return value == kEmpty; });
                    into.slot(free) = *slot;
                }
            }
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
    std::int64_t arrayOffset_ = 0; // from the segment manager; 0 while the slots are inline_;
                                   // the directory of the pages past a page of slots
    std::uint32_t capacity_ = kSmallest;
    std::uint32_t live_ = 0;
    std::uint32_t tombs_ = 0;
    std::uint32_t unused_ = 0;
    std::int64_t inline_[kSmallest] = {};
};
