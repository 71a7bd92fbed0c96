#pragma once
// A set of places in the segment (offsets from its manager, as SharedHashMap::placeOf gives them),
// kept in the slots themselves: adding or removing one journals one slot and the counts.

#include "lm_lib/non_blocking_lock/shared/shared_hash_map.h"
#include "lm_lib/non_blocking_lock/shared/slot_table.h"

#include <cstdint>
#include <vector>

class SharedPlaceSet {
    struct Same {
        std::int64_t place;
        bool operator()(std::int64_t stored) const { return stored == place; }
    };

public:
    explicit SharedPlaceSet(const ShmDefine::VoidAllocator& allocator) : allocator_(allocator) {}
    ~SharedPlaceSet() { slots_.release(manager()); }
    SharedPlaceSet(const SharedPlaceSet&) = delete;
    SharedPlaceSet& operator=(const SharedPlaceSet&) = delete;

    std::size_t size() const { return slots_.size(); }
    bool empty() const { return slots_.size() == 0; }

    // Throws boost::interprocess::bad_alloc with the set unchanged.
    void insert(std::int64_t place) {
        const std::uint64_t hash = hashOf(place);
        if (slots_.find(base(), hash, Same{place}) != SlotTable::kNone)
            return;
        const std::uint32_t slot = slots_.placeForOne(manager(), hash, &SharedPlaceSet::hashOf);
        slots_.put(manager(), slot, place);
    }
    void erase(std::int64_t place) {
        const std::uint32_t slot = slots_.find(base(), hashOf(place), Same{place});
        if (slot != SlotTable::kNone)
            slots_.remove(manager(), slot, &SharedPlaceSet::hashOf);
    }
    // The places, copied out: a walk that changes the set may go on over them.
    std::vector<std::int64_t> places() const {
        std::vector<std::int64_t> result;
        result.reserve(slots_.size());
        for (std::uint32_t at = slots_.nextValue(base(), 0); at < slots_.capacity();
             at = slots_.nextValue(base(), at + 1))
            result.push_back(slots_.slot(base(), at));
        return result;
    }

private:
    static std::uint64_t hashOf(std::int64_t place) {
        return SegmentKeyHash::mix(static_cast<std::uint64_t>(place));
    }
    ShmDefine::SegmentManager* manager() const {
        return boost::interprocess::ipcdetail::to_raw_pointer(allocator_.get_segment_manager());
    }
    char* base() const { return SlotTable::base(manager()); }

    ShmDefine::VoidAllocator allocator_;
    SlotTable slots_;
};
