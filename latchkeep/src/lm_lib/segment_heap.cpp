#include "lm_lib/segment_heap.h"

#include "lm_lib/engine_kill_point.h"
#include "lm_lib/engine_log.h"
#include "lm_lib/engine_room_refusal.h"

#include <algorithm>
#include <new>
#include <vector>

#include <boost/interprocess/exceptions.hpp>

namespace {

using size_type = SegmentHeap::size_type;

constexpr size_type roundUp(size_type bytes, size_type to) {
    return (bytes + to - 1) / to * to;
}

// The part of the segment for undo records: an eighth, at least 16 KiB. The biggest transaction,
// the release of every lock of a token, journals one slot of 8 bytes (24 with its record's header)
// for each record it erases, and a record with its holder takes ten times that at least.
size_type journalBytes(size_type size) {
    return roundUp(std::max<size_type>(size / 8, 16 * 1024), 16);
}

// Where the blocks end: the journal's map of blocks to give back, a bit per 16 bytes of them,
// lies between them and its record area.
size_type blocksEnd(size_type size) {
    const size_type beforeRecords = size - journalBytes(size);
    return (beforeRecords - SegmentJournal::pendingMapBytes(beforeRecords)) /
           SegmentHeap::Alignment * SegmentHeap::Alignment;
}

size_type headerBytes(size_type extraHeaderBytes) {
    return roundUp(sizeof(SegmentHeap) + extraHeaderBytes, SegmentHeap::Alignment);
}

// The smallest block: a header and the two links of a free one.
constexpr std::uint64_t kMinBlockBytes = 32;
// Below this every size of block has a bin of its own; above it, each doubling has eight bins.
constexpr std::uint64_t kExactBinLimit = 1024;
constexpr int kExactBinLimitLog = 10;
constexpr int kBinsPerDoubling = 8;
constexpr int kBinsPerDoublingLog = 3;

int log2Floor(std::uint64_t value) {
    return 63 - __builtin_clzll(value);
}

// The bin a free block of `bytes` is kept in.
std::size_t binOf(std::uint64_t bytes) {
    if (bytes < kExactBinLimit)
        return static_cast<std::size_t>(bytes / SegmentHeap::Alignment);
    const int doubling = log2Floor(bytes);
    const auto step = static_cast<std::size_t>((bytes >> (doubling - kBinsPerDoublingLog)) &
                                               (kBinsPerDoubling - 1));
    return kExactBinLimit / SegmentHeap::Alignment +
           static_cast<std::size_t>(doubling - kExactBinLimitLog) * kBinsPerDoubling + step;
}

// The first bin all of whose blocks hold `bytes`.
std::size_t firstBinHolding(std::uint64_t bytes) {
    if (bytes < kExactBinLimit)
        return binOf(bytes);
    const std::uint64_t step = std::uint64_t{1} << (log2Floor(bytes) - kBinsPerDoublingLog);
    return binOf(bytes + step - 1);
}

} // namespace

SegmentHeap::SegmentHeap(size_type size, size_type extraHeaderBytes)
    : size_(size), firstBlock_(static_cast<std::int64_t>(headerBytes(extraHeaderBytes))),
      end_(static_cast<std::int64_t>(blocksEnd(size))), free_{static_cast<size_type>(end_ -
                                                                                     firstBlock_) -
                                                              BlockHeaderBytes},
      journal_(end_, static_cast<std::int64_t>(size - journalBytes(size)), journalBytes(size),
               static_cast<std::int64_t>(size)) {
    static_assert(sizeof(Block) == BlockHeaderBytes);
    Block* all = blockAt(firstBlock_);
    all->previousBytes = 0;
    all->bytes = free_.bytes | kFree;
    Block* last = blockAt(end_ - static_cast<std::int64_t>(BlockHeaderBytes));
    last->previousBytes = free_.bytes;
    last->bytes = BlockHeaderBytes | kPreviousFree;
    addToBin(all);
}

size_type SegmentHeap::get_min_size(size_type extraHeaderBytes) {
    // Blocks of 4 KiB at least, their map (and its rounding), the smallest journal.
    const size_type blocks = headerBytes(extraHeaderBytes) + 4096;
    return blocks + SegmentJournal::pendingMapBytes(blocks) + Alignment + 16 * 1024;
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

void SegmentHeap::saveControl() {
    journalSave(&free_, static_cast<std::size_t>(reinterpret_cast<const char*>(bins_ + kBinCount) -
                                                 reinterpret_cast<const char*>(&free_)));
}

void SegmentHeap::addToBin(Block* block) {
    const std::size_t bin = binOf(bytesOf(block));
    FreeLinks* links = linksOf(block);
    const std::int64_t head = bins_[bin];
    const std::int64_t at = offsetOf(block);
    journalSave(links, sizeof *links);
    links->previous = 0;
    links->next = head;
    if (head != 0) {
        journalSaveObject(linksOf(blockAt(head))->previous);
        linksOf(blockAt(head))->previous = at;
    } else {
        binMap_[bin / 64] |= std::uint64_t{1} << (bin % 64);
    }
    bins_[bin] = at;
}

void SegmentHeap::removeFromBin(Block* block) {
    const std::size_t bin = binOf(bytesOf(block));
    const FreeLinks links = *linksOf(block);
    if (links.previous != 0) {
        journalSaveObject(linksOf(blockAt(links.previous))->next);
        linksOf(blockAt(links.previous))->next = links.next;
    } else {
        bins_[bin] = links.next;
        if (links.next == 0)
            binMap_[bin / 64] &= ~(std::uint64_t{1} << (bin % 64));
    }
    if (links.next != 0) {
        journalSaveObject(linksOf(blockAt(links.next))->previous);
        linksOf(blockAt(links.next))->previous = links.previous;
    }
}

std::int64_t SegmentHeap::firstFitting(std::uint64_t bytes) {
    const std::size_t first = firstBinHolding(bytes);
    for (std::size_t word = first / 64; word < kBitmapWords; ++word) {
        std::uint64_t bits = binMap_[word];
        if (word == first / 64)
            bits &= ~std::uint64_t{0} << (first % 64);
        if (bits != 0)
            return bins_[word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))];
    }
    // No bin holds a block that surely fits: the last chance is a block of the request's own bin
    // that happens to be big enough.
    for (std::int64_t at = bins_[binOf(bytes)]; at != 0; at = linksOf(blockAt(at))->next) {
        if (bytesOf(blockAt(at)) >= bytes)
            return at;
    }
    return 0;
}

void SegmentHeap::tellFollowing(Block* block) {
    Block* next = following(block);
    journalSave(next, sizeof(Block));
    if (block->bytes & kFree) {
        next->previousBytes = bytesOf(block);
        next->bytes |= kPreviousFree;
    } else {
        next->bytes &= ~kPreviousFree;
    }
}

void* SegmentHeap::allocate(size_type bytes) {
    // A failure goes to the caller's transaction, which undoes it (the containers and the segment
    // manager catch none).
    SegmentChange change(*this, SegmentTransaction::Undo::ByEnclosing);
    return allocateLocked(bytes);
}

void* SegmentHeap::allocateLocked(size_type bytes) {
    if (bytes > size_ || engineRefusesRoom(EngineRoom::Memory))
        return nullptr;
    const std::uint64_t needed = std::max<std::uint64_t>(
        kMinBlockBytes, BlockHeaderBytes + roundUp(std::max<size_type>(bytes, 1), Alignment));
    const std::int64_t found = firstFitting(needed);
    if (found == 0)
        return nullptr;
    Block* block = blockAt(found);
    saveControl();
    removeFromBin(block);
    // Its links lie where the caller's bytes go: an undo needs them back.
    journalSave(block, sizeof(Block) + sizeof(FreeLinks));
    const std::uint64_t total = bytesOf(block);
    const std::uint64_t previousFree = block->bytes & kPreviousFree;
    if (total - needed >= kMinBlockBytes) {
        // The rest stays free, as a block of its own.
        block->bytes = needed | previousFree;
        engineKillPoint(EngineKillPoint::Allocation);
        Block* rest = following(block);
        rest->previousBytes = 0;
        rest->bytes = (total - needed) | kFree;
        addToBin(rest);
        tellFollowing(rest);
    } else {
        block->bytes = total | previousFree;
        engineKillPoint(EngineKillPoint::Allocation);
        tellFollowing(block);
    }
    free_.bytes -= bytesOf(block);
    char* user = reinterpret_cast<char*>(block) + BlockHeaderBytes;
    SegmentTransaction::noteFresh(journal_, user, bytesOf(block) - BlockHeaderBytes);
    return user;
}

void SegmentHeap::deallocate(void* address) {
    if (address == nullptr)
        return;
    SegmentChange change(*this, SegmentTransaction::Undo::ByEnclosing); // changes nothing yet
    SegmentTransaction::releaseAtEnd(journal_, address);
}

void SegmentHeap::releaseUnused(void* address) {
    if (address == nullptr)
        return;
    SegmentChange change(*this);
    releaseLocked(address);
}

void SegmentHeap::releaseBlock(char* base, void* address) {
    auto* heap = reinterpret_cast<SegmentHeap*>(base);
    if (!heap->isBlockInUse(address)) {
        // Only a block a transaction marked to give back, read from the shared map, can be none.
        LOG4CPLUS_ERROR(engineLogger("segment"),
                        "A block to give back at offset "
                            << (static_cast<char*>(address) - base)
                            << " of the shared segment is no block in use; it is left");
        return;
    }
    heap->releaseLocked(address);
}

bool SegmentHeap::isBlockInUse(const void* address) {
    const std::int64_t at =
        static_cast<const char*>(address) - base() - static_cast<std::int64_t>(BlockHeaderBytes);
    const std::int64_t last = end_ - static_cast<std::int64_t>(BlockHeaderBytes);
    if (at < firstBlock_ || at >= last || at % static_cast<std::int64_t>(Alignment) != 0)
        return false;
    const Block* block = blockAt(at);
    const std::uint64_t bytes = bytesOf(block);
    // Its neighbours, which a release merges with, lie within the blocks too.
    const bool previousWithin =
        !(block->bytes & kPreviousFree) ||
        (block->previousBytes % Alignment == 0 &&
         block->previousBytes <= static_cast<std::uint64_t>(at - firstBlock_));
    return !(block->bytes & kFree) && bytes >= kMinBlockBytes &&
           bytes <= static_cast<std::uint64_t>(last - at) && previousWithin;
}

void SegmentHeap::releaseLocked(void* address) {
    Block* block = blockOf(address);
    saveControl();
    journalSave(block, sizeof(Block));
    free_.bytes += bytesOf(block);
    std::uint64_t merged = bytesOf(block);
    Block* next = following(block);
    if (next->bytes & kFree) {
        removeFromBin(next);
        merged += bytesOf(next);
    }
    if (block->bytes & kPreviousFree) {
        Block* previous =
            reinterpret_cast<Block*>(reinterpret_cast<char*>(block) - block->previousBytes);
        removeFromBin(previous);
        journalSave(previous, sizeof(Block));
        merged += bytesOf(previous);
        block = previous; // a free block's neighbours are never free: it has no free one before
    }
    block->bytes = merged | kFree;
    engineKillPoint(EngineKillPoint::Release);
    addToBin(block);
    tellFollowing(block);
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
    // Callers shrink without expecting a failure (a container's shrink_to_fit may not throw): a
    // journal without room for the change keeps the block as it is, and its transaction undone.
    try {
        return shrinkBlock(address, bytes);
    } catch (const boost::interprocess::bad_alloc&) {
        return false;
    }
}

bool SegmentHeap::shrinkBlock(void* address, size_type bytes) {
    SegmentChange change(*this);
    Block* block = blockOf(address);
    const std::uint64_t kept = std::max<std::uint64_t>(
        kMinBlockBytes, BlockHeaderBytes + roundUp(std::max<size_type>(bytes, 1), Alignment));
    const std::uint64_t total = bytesOf(block);
    if (kept > total)
        return false;
    if (total - kept < kMinBlockBytes)
        return true; // too little to stand as a block of its own: it stays with this one
    journalSave(block, sizeof(Block));
    auto* rest = reinterpret_cast<Block*>(reinterpret_cast<char*>(block) + kept);
    journalSave(rest, sizeof(Block));
    rest->previousBytes = 0;
    rest->bytes = total - kept;
    block->bytes = kept | (block->bytes & kPreviousFree);
    SegmentTransaction::releaseAtEnd(journal_, reinterpret_cast<char*>(rest) + BlockHeaderBytes);
    return true;
}

size_type SegmentHeap::size(const void* address) const {
    return bytesOf(blockOf(address)) - BlockHeaderBytes;
}

bool SegmentHeap::check_sanity() {
    SegmentChange change(*this);
    // Every block, in address order: sizes that tile the heap up to its last block, each told
    // truly whether the one before is free, and never two free ones side by side.
    const std::int64_t last = end_ - static_cast<std::int64_t>(BlockHeaderBytes);
    size_type freeBytes = 0;
    std::size_t freeBlocks = 0;
    bool previousFree = false;
    std::uint64_t previousBytes = 0;
    std::int64_t at = firstBlock_;
    for (; at < last; at += static_cast<std::int64_t>(bytesOf(blockAt(at)))) {
        const Block* block = blockAt(at);
        const std::uint64_t bytes = bytesOf(block);
        const bool free = (block->bytes & kFree) != 0;
        if (bytes < kMinBlockBytes || bytes % Alignment != 0 ||
            at + static_cast<std::int64_t>(bytes) > last ||
            ((block->bytes & kPreviousFree) != 0) != previousFree ||
            (previousFree && (free || block->previousBytes != previousBytes)))
            return false;
        if (free) {
            freeBytes += bytes;
            ++freeBlocks;
        }
        previousFree = free;
        previousBytes = bytes;
    }
    const Block* end = blockAt(last);
    if (at != last || bytesOf(end) != BlockHeaderBytes || (end->bytes & kFree) ||
        ((end->bytes & kPreviousFree) != 0) != previousFree ||
        (previousFree && end->previousBytes != previousBytes) || freeBytes != free_.bytes)
        return false;
    // Every free block is in the bin of its size, once, with links that agree both ways.
    std::size_t binned = 0;
    for (std::size_t bin = 0; bin < kBinCount; ++bin) {
        const bool marked = (binMap_[bin / 64] >> (bin % 64)) & 1;
        if (marked != (bins_[bin] != 0))
            return false;
        std::int64_t previous = 0;
        for (std::int64_t entry = bins_[bin]; entry != 0; entry = linksOf(blockAt(entry))->next) {
            Block* block = blockAt(entry);
            if (++binned > freeBlocks || entry < firstBlock_ || entry >= last ||
                !(block->bytes & kFree) || binOf(bytesOf(block)) != bin ||
                linksOf(block)->previous != previous)
                return false;
            previous = entry;
        }
    }
    return binned == freeBlocks;
}

std::vector<std::pair<std::int64_t, std::int64_t>> SegmentHeap::unreadRanges(const char* copy) {
    const auto* heap = reinterpret_cast<const SegmentHeap*>(copy);
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    const std::int64_t last = heap->end_ - static_cast<std::int64_t>(BlockHeaderBytes);
    for (std::int64_t at = heap->firstBlock_; at < last;) {
        const auto* block = reinterpret_cast<const Block*>(copy + at);
        const auto bytes = static_cast<std::int64_t>(bytesOf(block));
        if (bytes <= 0)
            break;
        if (block->bytes & kFree)
            ranges.emplace_back(at + static_cast<std::int64_t>(sizeof(Block) + sizeof(FreeLinks)),
                                at + bytes);
        at += bytes;
    }
    return ranges;
}

bool SegmentHeap::all_memory_deallocated() const {
    return free_.bytes == static_cast<size_type>(end_ - firstBlock_) - BlockHeaderBytes;
}

SegmentChange::SegmentChange(SegmentHeap& heap, Undo undo)
    : SegmentTransaction(heap.journal(), heap.base(), &SegmentHeap::releaseBlock, undo) {}
