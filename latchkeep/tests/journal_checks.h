#pragma once
// Runs acts of the engine with the journal's checks on: every transaction they make checks, as it
// ends, that writing its records back gives the segment as the transaction found it, its free
// memory apart (and whatever else `unread` names). A byte changed without being saved first is
// seen wherever it lies, not only where a kill test ends a process.

#include "lm_lib/segment_heap.h"
#include "lm_lib/segment_journal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

inline ::testing::AssertionResult
everyChangeSavedFirst(const std::function<void()>& acts,
                      JournalUnreadRanges unread = &SegmentHeap::unreadRanges) {
    setJournalChecks(unread);
    try {
        acts();
    } catch (...) {
        setJournalChecks(nullptr);
        throw;
    }
    std::string first;
    const std::size_t faults = journalCheckFaults(first);
    setJournalChecks(nullptr);
    if (faults != 0)
        return ::testing::AssertionFailure() << faults << " transactions: " << first;
    return ::testing::AssertionSuccess();
}
