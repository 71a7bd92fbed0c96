#pragma once
// The open-addressing core of the segment's hash tables (shared_hash_map.h): an array of 64-bit
// slots probed linearly, each empty, a tombstone, or a value the owner gives a meaning (the place
// of a node, a number). Every slot write and every change of the counts is journaled first.
//
// The smallest array (kSmallest slots) lies within the table itself, so a small table allocates
// nothing and an empty one takes no memory of the segment. An array of up to a page (kPageSlots)
// is a block of its own; a bigger one is made of pages, each a block of its own, found through a
// directory: a tree of blocks of page offsets (kFanOut to a block) whose first level lies in the
// table's own slots (kRootFanOut offsets), as deep as the number of pages needs. So no table ever
// needs a block bigger than kBlockBytes, which the room a released short name leaves between held
// ones still takes. The table grows (or, once tombstones pile up, is rebuilt) into a new array, so
// the old one is not changed and needs no undo record, only the table's header does; the old one
// is given back when the transaction ends. An erase leaves a tombstone; once the table is an eighth
// full it moves into an array of half the size (when the segment has room for it). So the memory a
// table takes follows what it holds.
//
// The owner runs every call within a transaction of the segment (lm_lib/segment_journal.h).

#include "lm_lib/non_blocking_lock/shared/segment_blocks.h"
#include "lm_lib/segment_journal.h"
#include "lm_lib/shm_define.h"

#include <boost/interprocess/exceptions.hpp>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

class SlotTable {
    // A block of the segment in the directory.
    using Page = SegmentBlocks::Offset;

public:
    static constexpr std::int64_t kEmpty = 0;
    static constexpr std::int64_t kTombstone = 1;
    static constexpr std::uint32_t kNone = 0xffffffffu;
    static constexpr std::uint32_t kSmallest = 8;
    // The biggest block a table takes: a page of slots, or a block of the directory.
    static constexpr std::size_t kBlockBytes = SegmentBlocks::kBlockBytes;
    static constexpr std::uint32_t kPageSlots = kBlockBytes / sizeof(std::int64_t);
    // The offsets a block of the directory holds, and the table's own slots.
    static constexpr std::uint32_t kFanOut = kBlockBytes / sizeof(Page);
    static constexpr std::uint32_t kRootFanOut = kSmallest * sizeof(std::int64_t) / sizeof(Page);

    SlotTable() = default;
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;

    std::uint32_t size() const { return live_; }
    std::uint32_t capacity() const { return capacity_; }
    // The levels of the directory an array of `capacity` slots has, its own slots the first; 0
    // when it has none.
    static constexpr std::uint32_t directoryLevels(std::uint32_t capacity) {
        return capacity <= kPageSlots ? 0 : 1 + rootShift(capacity) / kFanOutBits;
    }
    // The slot `at`; `base` is the segment manager's address, which array offsets count from.
    std::int64_t slot(char* base, std::uint32_t at) const { return slotAt(base, at); }
    static bool holdsValue(std::int64_t slot) { return slot > kTombstone; }

    // The slot of the value `matches` accepts, probing from `hash`, or kNone.
    template <typename Matches>
    std::uint32_t find(char* base, std::uint64_t hash, const Matches& matches) const {
        bool empty = false;
        const std::uint32_t at = probe(base, hash, [&](std::int64_t slot) {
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
            probe(base(manager), hash, [](std::int64_t slot) { return !holdsValue(slot); });
        if (at == kNone)
            throw boost::interprocess::bad_alloc(); // a full table: never, with the room kept
        return at;
    }

    // Puts the value into the slot placeForOne gave.
    void put(ShmDefine::SegmentManager* manager, std::uint32_t at, std::int64_t value) {
        std::int64_t& slot = slotAt(base(manager), at);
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
        std::int64_t& slot = slotAt(base(manager), at);
        journalSaveObject(slot);
        journalHeader();
        slot = kTombstone;
        --live_;
        ++tombs_;
        if (live_ == 0 && capacity_ == kSmallest)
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
        releaseArray(manager, Where::of(*this),
                     [manager](char* block) { manager->deallocate(block); });
    }

    static char* base(ShmDefine::SegmentManager* manager) { return SegmentBlocks::base(manager); }

private:
    enum Want { kOrThrow, kWhenRoom };
    static constexpr std::uint32_t kPageBits = std::countr_zero(kPageSlots);
    static constexpr std::uint32_t kFanOutBits = std::countr_zero(kFanOut);
    static constexpr std::uint32_t kRootBits = std::countr_zero(kRootFanOut);
    static_assert(std::has_single_bit(kPageSlots) && std::has_single_bit(kFanOut) &&
                  std::has_single_bit(kRootFanOut));
    static char* blockAt(char* base, Page page) { return SegmentBlocks::at(base, page); }
    static std::int64_t* pageAt(char* base, Page page) {
        return reinterpret_cast<std::int64_t*>(blockAt(base, page));
    }
    static const Page* entriesAt(char* base, Page page) {
        return reinterpret_cast<const Page*>(blockAt(base, page));
    }

    // How far a page's number is shifted to its offset's place in the first level of the
    // directory of an array of `capacity` slots (past a page): kFanOutBits for each level below.
    static constexpr std::uint32_t rootShift(std::uint32_t capacity) {
        const std::uint32_t pageBits =
            static_cast<std::uint32_t>(std::countr_zero(capacity)) - kPageBits;
        return pageBits <= kRootBits
                   ? 0
                   : (pageBits - kRootBits + kFanOutBits - 1) / kFanOutBits * kFanOutBits;
    }
    // The offsets in a block of the directory whose offsets stand `shift` below the level of the
    // block above, of an array of `pages` pages.
    static std::uint32_t entriesBelow(std::uint32_t shift, std::uint32_t pages) {
        return std::min(kFanOut, pages >> (shift - kFanOutBits));
    }

    // Slots [at, end) lie one after the other from `first`.
    struct Run {
        std::int64_t* first;
        std::uint32_t end;
    };

    // Where the slots of an array lie: all of them one after the other (`flat`) up to a page,
    // else in pages found through the directory whose first level is `root`.
    struct Array {
        char* base;
        std::int64_t* flat;
        const Page* root;
        std::uint32_t capacity;
        std::uint32_t shift; // rootShift(capacity)

        // The page of number `number`: one offset read at each level.
        [[gnu::always_inline]] std::int64_t* page(std::uint32_t number) const {
            std::uint32_t to = shift;
            Page entry = root[number >> to];
            while (to != 0) {
                to -= kFanOutBits;
                entry = entriesAt(base, entry)[(number >> to) & (kFanOut - 1)];
            }
            return pageAt(base, entry);
        }
        Run run(std::uint32_t at) const {
            if (flat != nullptr)
                return {flat + at, capacity};
            return {page(at / kPageSlots) + at % kPageSlots, (at | (kPageSlots - 1)) + 1};
        }
        std::int64_t& slot(std::uint32_t at) const { return *run(at).first; }

        // The first slot from the home of `hash` on that `stop` accepts, each slot looked at once
        // at most; kNone when none.
        template <typename Stop> std::uint32_t probe(std::uint64_t hash, const Stop& stop) const {
            const std::uint32_t mask = capacity - 1;
            std::uint32_t at = static_cast<std::uint32_t>(hash) & mask;
            if (flat != nullptr) {
                for (std::uint32_t left = capacity; left != 0; --left, at = (at + 1) & mask) {
                    if (stop(flat[at]))
                        return at;
                }
                return kNone;
            }
            // A page at a time: its offset read once however many of its slots are looked at.
            for (std::uint32_t left = capacity; left != 0;) {
                const std::int64_t* slots = page(at / kPageSlots);
                const std::uint32_t first = at % kPageSlots;
                const std::uint32_t steps = std::min(kPageSlots - first, left);
                for (std::uint32_t i = 0; i < steps; ++i) {
                    if (stop(slots[first + i]))
                        return at + i;
                }
                left -= steps;
                at = (at + steps) & mask;
            }
            return kNone;
        }
    };

    // An array apart from the table: a new one before it is the table's, the old one after.
    struct Where {
        std::uint32_t capacity = kSmallest;
        std::int64_t offset = 0; // of the block of slots of up to a page
        Page root[kRootFanOut] = {};

        static Where of(const SlotTable& table) {
            Where where;
            where.capacity = table.capacity_;
            where.offset = table.arrayOffset_;
            if (table.capacity_ > kPageSlots)
                std::memcpy(where.root, table.root_, sizeof where.root);
            return where;
        }
        // Not for the table's own slots.
        Array array(char* base) const {
            if (capacity > kPageSlots)
                return {base, nullptr, root, capacity, rootShift(capacity)};
            return {base, reinterpret_cast<std::int64_t*>(base + offset), nullptr, capacity, 0};
        }
    };

    Array array(char* base) const {
        if (capacity_ > kPageSlots)
            return pages(base);
        return {base, flatSlots(base), nullptr, capacity_, 0};
    }
    // The array of up to a page: the table's own slots or its block.
    std::int64_t* flatSlots(char* base) const {
        return capacity_ == kSmallest ? const_cast<std::int64_t*>(inline_)
                                      : reinterpret_cast<std::int64_t*>(base + arrayOffset_);
    }
    // The array of pages.
    Array pages(char* base) const { return {base, nullptr, root_, capacity_, rootShift_}; }

    // Lookups take the array of up to a page, which most tables have, without the directory's
    // steps. (The probe of such an array is written out here rather than left to Array::probe:
    // compilers keep it short this way, which the lock call's cost measures.)
    [[gnu::always_inline]] std::int64_t& slotAt(char* base, std::uint32_t at) const {
        if (capacity_ <= kPageSlots)
            return flatSlots(base)[at];
        return pages(base).page(at / kPageSlots)[at % kPageSlots];
    }
    template <typename Stop>
    std::uint32_t probe(char* base, std::uint64_t hash, const Stop& stop) const {
        if (capacity_ > kPageSlots)
            return pages(base).probe(hash, stop);
        const std::int64_t* slots = flatSlots(base);
        const std::uint32_t mask = capacity_ - 1;
        std::uint32_t at = static_cast<std::uint32_t>(hash) & mask;
        for (std::uint32_t left = capacity_; left != 0; --left, at = (at + 1) & mask) {
            if (stop(slots[at]))
                return at;
        }
        return kNone;
    }

    void journalHeader() {
        journalSave(&arrayOffset_, reinterpret_cast<const char*>(inline_) -
                                       reinterpret_cast<const char*>(&arrayOffset_));
    }

    // A new array of `where.capacity` empty slots, all of it fresh memory (nothing to save of it):
    // its block or its directory's first level into `where`. Without room in the segment it
    // throws boost::interprocess::bad_alloc (kOrThrow) or returns false (kWhenRoom), having kept
    // nothing.
    static bool newArray(ShmDefine::SegmentManager* manager, Where& where, Want want) {
        const std::uint32_t pages = where.capacity / kPageSlots;
        SegmentHeap& heap = ShmDefine::heapOf(manager);
        // No tries that cannot succeed: a segment near full would try at each insert.
        const std::size_t slotBytes = sizeof(std::int64_t) * std::min(where.capacity, kPageSlots);
        if (heap.get_free_memory() <
            std::max<std::size_t>(pages, 1) * (slotBytes + SegmentHeap::BlockHeaderBytes))
            return refused(want);
        if (pages <= 1) {
            void* block = manager->allocate(slotBytes, std::nothrow);
            if (block == nullptr)
                return refused(want);
            std::memset(block, 0, slotBytes);
            where.offset = static_cast<char*>(block) - base(manager);
            return true;
        }
        const std::uint32_t shift = rootShift(where.capacity);
        if (!newBlocks(manager, where.root, std::max(1u, pages >> shift), shift, pages))
            return refused(want);
        return true;
    }
    // Fills `count` offsets of a level of the directory that stands `shift` above the pages with
    // new blocks, each with the blocks below it. Without room in the segment it gives back at once
    // what it took, so that the rest of the transaction finds the room, and returns false.
    static bool newBlocks(ShmDefine::SegmentManager* manager, Page* entries, std::uint32_t count,
                          std::uint32_t shift, std::uint32_t pages) {
        char* at = base(manager);
        SegmentHeap& heap = ShmDefine::heapOf(manager);
        for (std::uint32_t i = 0; i < count; ++i) {
            void* block = nullptr;
            if (shift == 0) {
                block = manager->allocate(kBlockBytes, std::nothrow);
                if (block != nullptr)
                    std::memset(block, 0, kBlockBytes);
            } else {
                const std::uint32_t below = entriesBelow(shift, pages);
                block = manager->allocate(sizeof(Page) * below, std::nothrow);
                if (block != nullptr && !newBlocks(manager, static_cast<Page*>(block), below,
                                                   shift - kFanOutBits, pages)) {
                    heap.releaseUnused(block);
                    block = nullptr;
                }
            }
            if (block == nullptr) {
                releaseBlocks(at, entries, i, shift, pages,
                              [&heap](char* taken) { heap.releaseUnused(taken); });
                return false;
            }
            entries[i] = SegmentBlocks::offsetOf(at, block);
        }
        return true;
    }
    static bool refused(Want want) {
        if (want == kOrThrow)
            throw boost::interprocess::bad_alloc();
        return false;
    }

    // Gives each block of the array to `give`, those below a block of the directory before it.
    template <typename Give>
    static void releaseArray(ShmDefine::SegmentManager* manager, const Where& where,
                             const Give& give) {
        char* at = base(manager);
        if (where.capacity > kPageSlots) {
            const std::uint32_t pages = where.capacity / kPageSlots;
            const std::uint32_t shift = rootShift(where.capacity);
            releaseBlocks(at, where.root, std::max(1u, pages >> shift), shift, pages, give);
        } else if (where.capacity > kSmallest) {
            give(at + where.offset);
        }
    }
    template <typename Give>
    static void releaseBlocks(char* at, const Page* entries, std::uint32_t count,
                              std::uint32_t shift, std::uint32_t pages, const Give& give) {
        for (std::uint32_t i = count; i-- > 0;) {
            if (shift != 0)
                releaseBlocks(at, entriesAt(at, entries[i]), entriesBelow(shift, pages),
                              shift - kFanOutBits, pages, give);
            give(blockAt(at, entries[i]));
        }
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
        if (wanted == kSmallest && capacity_ == kSmallest) {
            // Rebuilt within itself: the values are copied out first.
            std::int64_t values[kSmallest];
            std::memcpy(values, inline_, sizeof values);
            clearInline();
            place(Array{at, values, nullptr, kSmallest, 0}, array(at), hashOf);
            return;
        }
        Where fresh;
        fresh.capacity = wanted;
        if (wanted > kSmallest && !newArray(manager, fresh, want))
            return;
        // The old array is read through a copy of its directory's first level, which the table's
        // own slots no longer hold once they take the new one's.
        const Where old = Where::of(*this);
        // The header, and the table's own slots when they take the values or the directory.
        journalSave(&arrayOffset_,
                    wanted == kSmallest || wanted > kPageSlots
                        ? sizeof(SlotTable)
                        : static_cast<std::size_t>(reinterpret_cast<const char*>(inline_) -
                                                   reinterpret_cast<const char*>(&arrayOffset_)));
        if (wanted == kSmallest) {
            std::memset(inline_, 0, sizeof inline_);
            place(old.array(at), Array{at, inline_, nullptr, kSmallest, 0}, hashOf);
        } else {
            place(old.capacity == kSmallest ? array(at) : old.array(at), fresh.array(at), hashOf);
            if (wanted > kPageSlots)
                std::memcpy(root_, fresh.root, sizeof root_);
        }
        arrayOffset_ = fresh.offset;
        capacity_ = wanted;
        tombs_ = 0;
        rootShift_ = wanted > kPageSlots ? rootShift(wanted) : 0;
        // given back when the transaction ends
        releaseArray(manager, old, [manager](char* block) { manager->deallocate(block); });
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
    std::int64_t arrayOffset_ = 0; // from the segment manager: the block of slots of up to a page
    std::uint32_t capacity_ = kSmallest;
    std::uint32_t live_ = 0;
    std::uint32_t tombs_ = 0;
    std::uint32_t rootShift_ = 0; // rootShift(capacity_) past a page of slots
    // The slots of the smallest array; past a page of slots, the directory's first level.
    union {
        std::int64_t inline_[kSmallest] = {};
        Page root_[kRootFanOut];
    };
};

static_assert(sizeof(SlotTable) == 88, "a table's header and slots are a part of its owner");
