#include "lm_lib/segment_heap.h"

#include "lm_lib/engine_kill_point.h"

#include <algorithm>
#include <new>
#include <vector>

#include <boost/interprocess/exceptions.hpp>

namespace {

using size_type = SegmentHeap::size_type;

constexpr size_type roundUp(size_type bytes, size_type to) {
    return (bytes + to - 1) / to * to;
}

// The part of the segment for undo records: a third, at least 16 KiB. A transaction journals
// each table it changes once at most, and the tables lie in the rest.
size_type journalBytes(size_type size) {
    return roundUp(std::max<size_type>(size / 3, 16 * 1024), 16);
}

size_type headerBytes(size_type extraHeaderBytes) {
    return roundUp(sizeof(SegmentHeap) + extraHeaderBytes, SegmentHeap::Alignment);
}

} // namespace

SegmentHeap::SegmentHeap(size_type size, size_type extraHeaderBytes)
    : size_(size), firstBlock_(static_cast<std::int64_t>(headerBytes(extraHeaderBytes))),
      end_(static_cast<std::int64_t>((size - journalBytes(size)) / Alignment * Alignment)),
      free_{static_cast<size_type>(end_ - firstBlock_), firstBlock_},
      journal_(end_, size - static_cast<size_type>(end_), static_cast<std::int64_t>(size)) {
    Block* all = blockAt(firstBlock_);
    all->bytes = free_.bytes;
    all->nextFree = 0;
}

size_type SegmentHeap::get_min_size(size_type extraHeaderBytes) {
    return headerBytes(extraHeaderBytes) + 16 * 1024 + 4096;
}

SegmentHeap& SegmentHeap::at(void* manager) {
    auto* heap = static_cast<SegmentHeap*>(manager);
    if (heap->magic_ != kMagic)
        throw boost::interprocess::interprocess_exception(
            "The shared segment has no journaled heap");
    return *heap;
}

SegmentHeap::Block* SegmentHeap::blockOf(const void* address) {
    return reinterpret_cast<Block*>(const_cast<char*>(static_cast<const char*>(address)) -
                                    BlockHeaderBytes);
}

void* SegmentHeap::allocate(size_type bytes) {
    SegmentChange change(*this);
    return allocateLocked(bytes);
}

void* SegmentHeap::allocateLocked(size_type bytes) {
    if (bytes > size_)
        return nullptr;
    const size_type needed = BlockHeaderBytes + roundUp(std::max<size_type>(bytes, 1), Alignment);
    journalSave(&free_, sizeof free_);
    std::int64_t* link = &free_.first;
    while (*link != 0) {
        Block* free = blockAt(*link);
        if (free->bytes >= needed) {
            journalSave(free, sizeof(Block));
            Block* taken = free;
            if (free->bytes > needed) {
                // The block's end is handed out; the rest stays free where it was listed.
                free->bytes -= needed;
                engineKillPoint(EngineKillPoint::Allocation);
                taken = reinterpret_cast<Block*>(reinterpret_cast<char*>(free) + free->bytes);
                taken->bytes = needed;
            } else {
                journalSave(link, sizeof *link);
                *link = free->nextFree;
                engineKillPoint(EngineKillPoint::Allocation);
            }
            taken->nextFree = 0;
            free_.bytes -= taken->bytes;
            char* user = reinterpret_cast<char*>(taken) + BlockHeaderBytes;
            SegmentTransaction::noteFresh(journal_, user, taken->bytes - BlockHeaderBytes);
            return user;
        }
        link = &free->nextFree;
    }
    return nullptr;
}

void SegmentHeap::deallocate(void* address) {
    if (address == nullptr)
        return;
    SegmentChange change(*this);
    SegmentTransaction::releaseAtEnd(journal_, address);
}

void SegmentHeap::releaseBlock(char* base, void* address) {
    reinterpret_cast<SegmentHeap*>(base)->releaseLocked(address);
}

void SegmentHeap::releaseLocked(void* address) {
    Block* block = blockOf(address);
    const std::int64_t at = reinterpret_cast<char*>(block) - base();
    // The free blocks before and after it by address, and the link that will name it.
    std::int64_t* link = &free_.first;
    Block* before = nullptr;
    while (*link != 0 && *link < at) {
        before = blockAt(*link);
        link = &before->nextFree;
    }
    const std::int64_t after = *link;
    const bool joinsBefore = before != nullptr && reinterpret_cast<char*>(before) + before->bytes ==
                                                      reinterpret_cast<char*>(block);
    // Everything it changes is journaled before anything changes: a full journal leaves the
    // free memory as it was.
    journalSave(&free_, sizeof free_);
    journalSave(block, sizeof(Block));
    journalSave(joinsBefore ? static_cast<void*>(before) : static_cast<void*>(link),
                joinsBefore ? sizeof(Block) : sizeof *link);
    free_.bytes += block->bytes;
    if (joinsBefore) {
        before->bytes += block->bytes;
        engineKillPoint(EngineKillPoint::Release);
        block = before;
    } else {
        block->nextFree = after;
        *link = at;
        engineKillPoint(EngineKillPoint::Release);
    }
    if (after != 0 && reinterpret_cast<char*>(block) + block->bytes == base() + after) {
        Block* next = blockAt(after);
        block->bytes += next->bytes;
        block->nextFree = next->nextFree;
    }
}

void* SegmentHeap::allocate_aligned(size_type bytes, size_type alignment) {
    if (alignment <= Alignment)
        return allocate(bytes);
    return nullptr;
}

void SegmentHeap::deallocate_many(multiallocation_chain& chain) {
    SegmentChange change(*this);
    while (!chain.empty())
        deallocate(boost::interprocess::ipcdetail::to_raw_pointer(chain.pop_front()));
}

void SegmentHeap::allocate_many(size_type elementBytes, size_type count,
                                multiallocation_chain& chain) {
    std::vector<size_type> sizes(count, elementBytes);
    allocate_many(sizes.data(), count, 1, chain);
}

void SegmentHeap::allocate_many(const size_type* elementSizes, size_type count,
                                size_type sizeOfElement, multiallocation_chain& chain) {
    SegmentChange change(*this);
    multiallocation_chain made;
    for (size_type i = 0; i < count; ++i) {
        void* block = allocateLocked(elementSizes[i] * sizeOfElement);
        if (block == nullptr) {
            deallocate_many(made);
            throw boost::interprocess::bad_alloc();
        }
        made.push_back(block);
    }
    chain.splice_after(chain.last(), made);
}

void* SegmentHeap::raw_allocation_command(boost::interprocess::allocation_type command,
                                          size_type limitObjects,
                                          size_type& preferInReceivedOutSize, void*& reuse,
                                          size_type sizeOfObject) {
    // Blocks never grow in place, and shrink in place to just the size asked for (their end is
    // given back): what a container holds decides the memory it takes.
    if ((command &
         (boost::interprocess::shrink_in_place | boost::interprocess::try_shrink_in_place)) &&
        reuse != nullptr) {
        return shrinkInPlace(reuse, preferInReceivedOutSize * sizeOfObject) ? reuse : nullptr;
    }
    reuse = nullptr;
    if (!(command & boost::interprocess::allocate_new))
        return nullptr;
    if (void* result = allocate(preferInReceivedOutSize * sizeOfObject))
        return result;
    if (limitObjects < preferInReceivedOutSize) {
        if (void* result = allocate(limitObjects * sizeOfObject)) {
            preferInReceivedOutSize = limitObjects;
            return result;
        }
    }
    return nullptr;
}

bool SegmentHeap::shrinkInPlace(void* address, size_type bytes) {
    SegmentChange change(*this);
    Block* block = blockOf(address);
    const size_type kept = BlockHeaderBytes + roundUp(std::max<size_type>(bytes, 1), Alignment);
    if (kept > block->bytes)
        return false;
    if (kept == block->bytes)
        return true;
    journalSave(block, sizeof(Block));
    auto* rest = reinterpret_cast<Block*>(reinterpret_cast<char*>(block) + kept);
    journalSave(rest, sizeof(Block));
    rest->bytes = block->bytes - kept;
    rest->nextFree = 0;
    block->bytes = kept;
    SegmentTransaction::releaseAtEnd(journal_, reinterpret_cast<char*>(rest) + BlockHeaderBytes);
    return true;
}

size_type SegmentHeap::size(const void* address) const {
    return blockOf(address)->bytes - BlockHeaderBytes;
}

bool SegmentHeap::check_sanity() {
    SegmentChange change(*this);
    size_type listed = 0;
    std::int64_t end = firstBlock_;
    for (std::int64_t at = free_.first; at != 0; at = blockAt(at)->nextFree) {
        const Block* block = blockAt(at);
        if (at < end || block->bytes < BlockHeaderBytes ||
            at + static_cast<std::int64_t>(block->bytes) > end_)
            return false;
        end = at + static_cast<std::int64_t>(block->bytes);
        listed += block->bytes;
    }
    return listed == free_.bytes;
}

bool SegmentHeap::all_memory_deallocated() const {
    return free_.bytes == static_cast<size_type>(end_ - firstBlock_);
}

SegmentChange::SegmentChange(SegmentHeap& heap)
    : SegmentTransaction(heap.journal(), heap.base(), &SegmentHeap::releaseBlock) {}
