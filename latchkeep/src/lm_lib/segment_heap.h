#pragma once
// The memory algorithm of the shared segment: its free memory as a list of free blocks in
// address order, handed out first fit and merged with its free neighbours when given back, and
// the undo journal every change of the segment goes through (segment_journal.h). Each allocation
// and release is itself journaled, so a process that dies inside one leaves the free memory as it
// was before its transaction. The journal's record area is the last part of the segment.
//
// An allocation or release outside a transaction runs in one of its own. Within a transaction
// a released block is given back only when the transaction ends.

#include "lm_lib/segment_journal.h"

#include <boost/interprocess/containers/allocation_type.hpp>
#include <boost/interprocess/detail/utilities.hpp>
#include <boost/interprocess/mem_algo/detail/mem_algo_common.hpp>
#include <boost/interprocess/offset_ptr.hpp>

#include <cstddef>
#include <cstdint>

namespace ShmDefine {
struct mutex_family;
}

class SegmentHeap {
public:
    using mutex_family = ShmDefine::mutex_family;
    using void_pointer = boost::interprocess::offset_ptr<void, std::int64_t, std::uint64_t>;
    using multiallocation_chain =
        boost::interprocess::ipcdetail::basic_multiallocation_chain<void_pointer>;
    using difference_type = std::ptrdiff_t;
    using size_type = std::size_t;

    static constexpr size_type Alignment = 16;
    static constexpr size_type BlockHeaderBytes = 16;
    static constexpr size_type PayloadPerAllocation = BlockHeaderBytes;

    // Manages `size` bytes from this object's address; the first `extraHeaderBytes` after this
    // object belong to whoever derives from it.
    SegmentHeap(size_type size, size_type extraHeaderBytes);
    static size_type get_min_size(size_type extraHeaderBytes);

    void* allocate(size_type bytes);
    void deallocate(void* address);
    void* allocate_aligned(size_type bytes, size_type alignment);
    void deallocate_many(multiallocation_chain& chain);
    void allocate_many(size_type elementBytes, size_type count, multiallocation_chain& chain);
    void allocate_many(const size_type* elementSizes, size_type count, size_type sizeOfElement,
                       multiallocation_chain& chain);
    template <class T>
    T* allocation_command(boost::interprocess::allocation_type command, size_type limitSize,
                          size_type& preferInReceivedOutSize, T*& reuse) {
        void* raw = reuse;
        void* result =
            raw_allocation_command(command, limitSize, preferInReceivedOutSize, raw, sizeof(T));
        reuse = static_cast<T*>(raw);
        return static_cast<T*>(result);
    }
    void* raw_allocation_command(boost::interprocess::allocation_type command,
                                 size_type limitObjects, size_type& preferInReceivedOutSize,
                                 void*& reuse, size_type sizeOfObject = 1);
    // The bytes a block may hold.
    size_type size(const void* address) const;

    size_type get_size() const { return size_; }
    size_type get_free_memory() const { return free_.bytes; }
    bool all_memory_deallocated() const;
    // The free list is in address order, its blocks lie apart within the heap, and they add up
    // to the free bytes counted.
    bool check_sanity();
    void zero_free_memory() {}
    void grow(size_type) {}
    void shrink_to_fit() {}

    // The heap at the start of a segment manager (its first base); throws
    // boost::interprocess::interprocess_exception when none is there.
    static SegmentHeap& at(void* manager);

    // The journal of every change of the segment this heap belongs to.
    SegmentJournal& journal() { return journal_; }
    char* base() { return reinterpret_cast<char*>(this); }

private:
    friend class SegmentChange;
    struct Block {
        std::uint64_t bytes;   // with this header
        std::int64_t nextFree; // offset from the heap; 0 ends the list (while free)
    };

    Block* blockAt(std::int64_t offset) { return reinterpret_cast<Block*>(base() + offset); }
    static Block* blockOf(const void* address);
    void* allocateLocked(size_type bytes);
    bool shrinkInPlace(void* address, size_type bytes);
    void releaseLocked(void* address);
    static void releaseBlock(char* base, void* address);

    static constexpr std::uint64_t kMagic = 0x4c4b48656170764bULL;

    std::uint64_t magic_ = kMagic;
    size_type size_;
    std::int64_t firstBlock_; // where the blocks start
    std::int64_t end_;        // where the blocks end (the journal's area follows)
    // Changed together, and journaled together.
    struct FreeMemory {
        size_type bytes;
        std::int64_t first; // the free block of the lowest address; 0 when none
    } free_;
    SegmentJournal journal_;
};

// A transaction of the segment that `heap` manages (see segment_journal.h).
class SegmentChange : public SegmentTransaction {
public:
    explicit SegmentChange(SegmentHeap& heap);
};
