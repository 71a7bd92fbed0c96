#pragma once
// Every change of the shared segment's contents is a transaction: it is made while this process
// holds the segment's one robust mutex, and before any byte of the segment is changed, its old
// bytes are written to the segment's undo journal. The journal is emptied when the transaction
// ends. A process that dies inside a transaction (killed at any instruction) leaves its journal
// full: whoever takes the mutex next writes the old bytes back, newest first, and so finds the
// segment exactly as it was before the dead process's transaction began. Nothing half-changed is
// ever followed.
//
// Transactions nest within a thread (the inner ones join the outermost); blocks released inside
// one are given back only when it ends, so that an undone transaction never finds a block it
// still refers to handed to someone else.
//
// A transaction left by an exception (the segment's memory or the journal's room ran out, or any
// other failure) undoes what was changed since it began, as a death would, and an inner one leaves
// the outer ones' earlier changes standing: a call that fails half-way leaves the segment as it
// found it. Only an exception that reports an outcome the caller settles (a deadlock found keeps
// its request) is thrown after keepOnUnwind.

#include "lm_lib/robust_mutex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The journal's state in the segment: the mutex, the undo records of the transaction that holds
// it, in a fixed area of the segment, and the map of the blocks a finished change still has to give
// back.
//
// A transaction gives back the blocks it released once its change is done, each release journaled
// like any change. When the journal has no room left for the rest of them (the release of thousands
// of names), the rest are marked in the pending-block map (a bit per kBlockAlignment bytes of
// [0, pendingOffset)) and one store of `used` drops the change's records and sets kGivingBack:
// from then on the change stands, and the marked blocks go back one by one from `pendingNext` on,
// the journal emptied whenever it runs short. A process that dies at any instruction of this leaves
// kGivingBack set: whoever takes the mutex next undoes the records since the last emptying and
// gives back the marked blocks that are left. So no block is ever lost to a death.
struct SegmentJournal {
    // The bit of `used` that says the transaction is giving back marked blocks.
    static constexpr std::uint64_t kGivingBack = std::uint64_t{1} << 63;
    // Blocks start at multiples of this from the segment's base: one bit of the map each.
    static constexpr std::uint64_t kBlockAlignment = 16;
    // The map's bytes for blocks in [0, offset).
    static constexpr std::uint64_t pendingMapBytes(std::uint64_t offset) {
        return (offset / kBlockAlignment + 127) / 128 * 16;
    }

    RobustMutex mutex;
    // Bytes of records written, with kGivingBack while marked blocks go back; 0 outside a
    // transaction.
    std::atomic<std::uint64_t> used{0};
    std::uint64_t capacity = 0;     // bytes of the record area
    std::int64_t areaOffset = 0;    // of the record area, from the segment's base
    std::int64_t endOffset = 0;     // the segment's bytes that records may restore: [0, end)
    std::int64_t pendingOffset = 0; // of the pending-block map; blocks lie before it
    // While kGivingBack: the marked blocks lie in [pendingNext, pendingEnd) (bits of the map), and
    // those before pendingNext are back. pendingNext is journaled as each block goes back.
    std::uint64_t pendingNext = 0;
    std::uint64_t pendingEnd = 0;
    // Bits of the map that may be set, written before any is: [markedFrom, markedTo). A death
    // before kGivingBack leaves them for the next transaction that marks blocks to clear.
    std::uint64_t markedFrom = 0;
    std::uint64_t markedTo = 0;

    // Offsets count from the segment's base; the map and the area lie within
    // [base, base + endOffset), the map in [pendingOffset, areaOffset).
    SegmentJournal(std::int64_t pendingOffset, std::int64_t areaOffset, std::uint64_t capacity,
                   std::int64_t endOffset);

    // The bytes of records a value of `used` counts.
    static constexpr std::uint64_t recordBytesOf(std::uint64_t word) { return word & ~kGivingBack; }
    // The bytes of records written, and the record area's room left.
    std::uint64_t recordBytes() const {
        return recordBytesOf(used.load(std::memory_order_relaxed));
    }
    std::uint64_t room() const { return capacity - recordBytes(); }
};

// Holds the journal's mutex for this thread while it lives (the outermost one of the thread takes
// it, undoing a dead holder's transaction first and giving back the blocks its finished change
// had marked; the inner ones join it). When the outermost ends the blocks released within it are
// given back and the journal is emptied.
class SegmentTransaction {
public:
    // `base` is the segment's base of `journal`'s offsets; `release` gives a block back to the
    // segment's free memory (called within the transaction, once it is done).
    using Release = void (*)(char* base, void* block);
    // What an inner transaction that an exception leaves undoes: its own changes, or nothing of
    // its own (for a step that no caller catches a failure of before the transaction around it
    // does: that one undoes it, and the step costs no bookkeeping).
    enum class Undo { OwnChanges, ByEnclosing };
    SegmentTransaction(SegmentJournal& journal, char* base, Release release,
                       Undo undo = Undo::OwnChanges);
    ~SegmentTransaction();
    SegmentTransaction(const SegmentTransaction&) = delete;
    SegmentTransaction& operator=(const SegmentTransaction&) = delete;

    // Gives the block back when this thread's transaction of the journal ends.
    static void releaseAtEnd(const SegmentJournal& journal, void* block);
    // [block, block + size) was handed out within this thread's transaction of the journal: an
    // undo gives it back whole, so its bytes need no records.
    static void noteFresh(const SegmentJournal& journal, const void* block, std::size_t size);
    // The exception about to be thrown leaves the changes of this thread's transaction of the
    // journal standing, in every transaction it passes, until the outermost one ends.
    static void keepOnUnwind(const SegmentJournal& journal);
    // How many outermost transactions this thread has begun, of any journal (a test aid: it tells
    // one transaction from the next).
    static std::uint64_t outermostBegun();

private:
    SegmentJournal& journal_;
    // Where this transaction began, for an undo of its own changes alone; -1 when an enclosing
    // one undoes them.
    // (Set only where it undoes them: a step the enclosing one undoes costs no stores.)
    int exceptionsAtStart_;
    std::uint64_t journalAtStart_;
    std::size_t releasedAtStart_;
    std::size_t freshAtStart_;
    bool doomedAtStart_;
};

// Writes the old bytes of [address, address + size) to the journal of the transaction this
// thread is in, before the caller changes them. Outside a transaction, or for bytes outside its
// segment, nothing is written (an object of process memory, or one not yet shared). A range
// already saved whole in this transaction, or lying in a block handed out within it, is not
// written again. Throws
// boost::interprocess::bad_alloc when the journal is full, with nothing written: the transactions
// the exception leaves undo their changes, and one that goes on regardless is undone whole when it
// ends.
void journalSave(const void* address, std::size_t size);

// A test aid. While on, every transaction of this process checks as it ends that writing its
// records back gives the segment as it found it, apart from the journal and the bytes `unread`
// names in a copy of the segment as it was (its free memory): a byte changed without being saved
// first is a fault. Null turns the checks off. journalCheckFaults gives the count of faulty
// transactions since the checks were set, and the first fault in words.
using JournalUnreadRanges = std::vector<std::pair<std::int64_t, std::int64_t>> (*)(const char*);
void setJournalChecks(JournalUnreadRanges unread);
std::size_t journalCheckFaults(std::string& first);

template <typename T> void journalSaveObject(const T& object) {
    journalSave(&object, sizeof(T));
}
