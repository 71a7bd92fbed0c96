#pragma once
// The shared segment's types. The segment is a POSIX shared memory object managed by
// Boost.Interprocess, with 64-bit offset pointers, the engine's journaled memory algorithm
// (lm_lib/segment_heap.h) and the set index of named objects, laid out as the library's managed
// shared memory lays it out. Every change of its contents is a transaction of the segment's
// journal (lm_lib/segment_journal.h), allocations included; named-object operations are
// serialised by a machine-wide lock kept outside it.

#include "lm_lib/segment_heap.h"
#include "lm_lib/segment_state.h"
#include "platform/named_mutex_file.h"

#include <boost/interprocess/allocators/allocator.hpp>
#include <boost/interprocess/indexes/iset_index.hpp>
#include <boost/interprocess/managed_shared_memory.hpp>
#include <boost/interprocess/offset_ptr.hpp>

#include <cstdint>
#include <string>
#include <type_traits>

namespace ShmDefine {

// Guards the segment manager's named-object operations: the named mutex "Global\" + the
// registry value lmmutex, taken through the word in its lock file as a platform program takes
// it (the file is opened but never created here). Recursive per process; a lock left by a dead
// holder counts as acquired.
struct NamedObjectMutex {
    void lock();
    bool try_lock();
    void unlock();
};

struct mutex_family {
    using mutex_type = NamedObjectMutex;
    using recursive_mutex_type = NamedObjectMutex;
};

using VoidPointer = boost::interprocess::offset_ptr<void, std::int64_t, std::uint64_t>;
using MemoryAlgorithm = SegmentHeap;
static_assert(std::is_same_v<MemoryAlgorithm::void_pointer, VoidPointer>);

// The bytes before the segment's contents: the word that says whether its maker has built them
// and with which layout (lm_lib/segment_state.h), padded to the memory algorithm's alignment.
inline constexpr std::size_t kSegmentHeaderBytes =
    boost::interprocess::ipcdetail::shmem_open_or_create<
        MemoryAlgorithm>::type::ManagedOpenOrCreateUserOffset;

// The managed contents of a segment this process has mapped (SegmentMapping), kSegmentHeaderBytes
// after the mapping's start: built anew, or opened as another process built them.
class Segment : public boost::interprocess::ipcdetail::basic_managed_memory_impl<
                    char, MemoryAlgorithm, boost::interprocess::iset_index, kSegmentHeaderBytes> {
public:
    // Both throw boost::interprocess::interprocess_exception when the contents are too small.
    Segment(boost::interprocess::create_only_t, void* contents, size_type size);
    Segment(boost::interprocess::open_only_t, void* contents, size_type size);
};
using SegmentManager = Segment::segment_manager;

// The memory algorithm of a segment's manager: its first (private) base, at its address.
inline SegmentHeap& heapOf(SegmentManager* manager) {
    return SegmentHeap::at(manager);
}

template <typename T> using Allocator = boost::interprocess::allocator<T, SegmentManager>;
using VoidAllocator = Allocator<void>;

} // namespace ShmDefine

// The lock file of the named-object mutex, set up on first use in the process and kept: the
// file platform::namedObjectPath gives for "Global\" + lmmutex, the one a platform program's
// named mutex of that name uses; nullptr while a program that takes the mutex with flock alone
// holds it (try again).
// Throws boost::interprocess::interprocess_exception "Unable to find LatchKeep mutex name"
// when lmmutex is missing or empty, "Unable to open LatchKeep mutex object <path>: <reason>"
// when the file cannot be opened or used.
platform::NamedMutexFile* latchKeepMutexFile();
