#pragma once
// The memory algorithm of the shared segment, and the undo journal every change of the segment
// goes through (segment_journal.h). Free blocks are kept in size bins with boundary tags: a block
// given back is merged at once with its free neighbours, and a request takes a block from the
// first bin whose blocks all fit it (found through a bitmap), its rest staying free. So taking or
// giving back a block costs the same however full or fragmented the segment is, and memory given
// back serves requests of any size. Each allocation and release is itself journaled, so a process
// that dies inside one leaves the free memory as it was before its transaction. The journal's
// record area is the last part of the segment, after its map of blocks to give back.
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
#include <utility>
#include <vector>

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
    // Gives back at once a block handed out within the current transaction that nothing refers
    // to, so that the rest of the transaction may use its room (deallocate waits for the end).
    // An undo of the transaction still finds the free memory as it was.
    void releaseUnused(void* address);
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

    // In a copy of the segment from its base: the [start, end) offsets of the bytes nobody reads,
    // the free blocks past their header and links (a test aid, for setJournalChecks).
    static std::vector<std::pair<std::int64_t, std::int64_t>> unreadRanges(const char* copy);

    // The journal of every change of the segment this heap belongs to.
    SegmentJournal& journal() { return journal_; }
    char* base() { return reinterpret_cast<char*>(this); }

private:
    friend class SegmentChange;
    // Every block starts with this header. A free block also holds its bin's links right after
    // it, and the block after a free one knows its size (previousBytes), so that a release finds
    // its free neighbours in both directions.
    struct Block {
        std::uint64_t previousBytes; // of the block before, while that one is free
        std::uint64_t bytes;         // with this header; kFree and kPreviousFree in the low bits
    };
    struct FreeLinks {
        std::int64_t previous; // offsets from the heap; 0 ends the bin's list
        std::int64_t next;
    };
    static constexpr std::uint64_t kFree = 1;
    static constexpr std::uint64_t kPreviousFree = 2;
    static constexpr std::uint64_t kFlags = kFree | kPreviousFree;
    static constexpr std::size_t kBinCount = 320;
    static constexpr std::size_t kBitmapWords = kBinCount / 64;

    Block* blockAt(std::int64_t offset) { return reinterpret_cast<Block*>(base() + offset); }
    std::int64_t offsetOf(const Block* block) {
        return reinterpret_cast<const char*>(block) - base();
    }
    static Block* blockOf(const void* address);
    static std::uint64_t bytesOf(const Block* block) { return block->bytes & ~kFlags; }
    static FreeLinks* linksOf(Block* block) { return reinterpret_cast<FreeLinks*>(block + 1); }
    Block* following(Block* block) {
        return reinterpret_cast<Block*>(reinterpret_cast<char*>(block) + bytesOf(block));
    }
    void* allocateLocked(size_type bytes);
    bool shrinkInPlace(void* address, size_type bytes);
    bool shrinkBlock(void* address, size_type bytes); // shrinkInPlace, throwing on a full journal
    void releaseLocked(void* address);
    // Gives the block back when it is one in use of this heap (logs and leaves anything else).
    static void releaseBlock(char* base, void* address);
    bool isBlockInUse(const void* address);
    // Journals the free memory's count, the bitmap and the bins' heads as one record: a change of
    // the free memory saves them first, and then changes any of them without saving each.
    void saveControl();
    // The bins: a free block goes into the bin of its size; a request looks from the first bin all
    // of whose blocks fit it. Called after saveControl.
    void addToBin(Block* block);
    void removeFromBin(Block* block);
    std::int64_t firstFitting(std::uint64_t bytes);
    // Tells the block after `block` whether `block` is free (and its size).
    void tellFollowing(Block* block);

    static constexpr std::uint64_t kMagic = 0x4c4b48656170764dULL;

    std::uint64_t magic_ = kMagic;
    size_type size_;
    std::int64_t firstBlock_; // where the blocks start
    std::int64_t end_;        // where the blocks end, after a last block that is never free
    // Changed together, and journaled together.
    struct FreeMemory {
        size_type bytes;
    } free_;
    // saveControl journals these three, from free_ to the end of bins_, as one.
    std::uint64_t binMap_[kBitmapWords] = {}; // a bit per bin that holds a block
    std::int64_t bins_[kBinCount] = {};       // the first free block of each bin; 0 when none
    SegmentJournal journal_;
};

// A transaction of the segment that `heap` manages (see segment_journal.h).
class SegmentChange : public SegmentTransaction {
public:
    explicit SegmentChange(SegmentHeap& heap, Undo undo = Undo::OwnChanges);
};
