#pragma once
// Anonymous objects of the shared segment owned by several holders (map entries, processes
// that copied a handle): the count lives in the object, and whoever drops the last
// reference destroys it. T has a `std::atomic<std::uint32_t> references` member that
// starts at 1. The count changes only within a transaction of the segment, journaled like any
// other change (adding is done within the caller's, dropping opens one when needed).

#include "lm_lib/shm_define.h"

#include <atomic>
#include <cstdint>
#include <utility>

template <typename T>
using SegmentPtr = boost::interprocess::offset_ptr<T, std::int64_t, std::uint64_t>;

// A new object with one reference.
template <typename T, typename... Args>
SegmentPtr<T> makeSegmentObject(ShmDefine::SegmentManager* manager, Args&&... args) {
    return SegmentPtr<T>(manager->template construct<T>(boost::interprocess::anonymous_instance)(
        std::forward<Args>(args)...));
}

template <typename T> void addSegmentReference(const SegmentPtr<T>& object) {
    journalSaveObject(object->references);
    object->references.fetch_add(1, std::memory_order_relaxed);
}

template <typename T>
void dropSegmentReference(ShmDefine::SegmentManager* manager, const SegmentPtr<T>& object) {
    SegmentChange change(ShmDefine::heapOf(manager));
    journalSaveObject(object->references);
    if (object->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        manager->destroy_ptr(object.get());
}
