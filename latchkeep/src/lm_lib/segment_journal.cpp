#include "lm_lib/segment_journal.h"

#include "lm_lib/engine_kill_point.h"
#include "lm_lib/engine_log.h"
#include "lm_lib/engine_room_refusal.h"
#include "lm_lib/exceptions_under_way.h"
#include "lm_lib/pending_block_map.h"

#include <boost/interprocess/exceptions.hpp>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace {

// One undo record in the journal's area: where, how many bytes, then the bytes (padded to 8).
struct RecordHeader {
    std::int64_t offset;
    std::uint64_t size;
};

// The most one release of a block writes to the journal: the heap's free-memory control (its
// count, bitmap and bin heads, under 3 KiB), the headers of the block, of the free one it merges
// with and of the one after, and the links of the bins it leaves and joins (each record 16 bytes
// and what it saves).
constexpr std::uint64_t kRecordHeaderBytes = sizeof(RecordHeader);
constexpr std::uint64_t kReleaseRecordBytes = 3072 + 12 * (kRecordHeaderBytes + 16);

std::uint64_t paddedSize(std::uint64_t size) {
    return (size + 7) & ~std::uint64_t{7};
}

// A range of bytes: [start, end).
struct Range {
    const char* start;
    const char* end;
};

bool holds(const Range& range, const char* bytes, std::size_t size) {
    return bytes >= range.start && bytes + size <= range.end;
}

// Whether one of the latest blocks handed out holds [bytes, bytes + size). A transaction hands out
// a few; should a long one hand out more, only the latest are looked at, so that it costs no more
// per change than a short one: bytes missed are merely saved (the undo writes them back into a
// block it gives back).
constexpr std::size_t kLatestFresh = 8;

bool withinLatestFresh(const std::vector<Range>& ranges, const char* bytes, std::size_t size) {
    const std::size_t first = ranges.size() > kLatestFresh ? ranges.size() - kLatestFresh : 0;
    for (std::size_t i = ranges.size(); i > first; --i) {
        if (holds(ranges[i - 1], bytes, size))
            return true;
    }
    return false;
}

// Starts of ranges a transaction saved, with the bytes saved from each: a small table of one
// entry per place, which a new transaction empties by moving on to the next generation. It
// stays in the processor's nearest cache however long the transaction. An entry gives way only to
// a range at least as big, so that what is saved again and again (the heap's control, a table's
// counts) stays found; a range not found is merely saved again.
class SavedStarts {
public:
    void clear() {
        if (++generation_ == 0) { // wrapped: the old marks could pass for new ones
            std::fill(entries_.begin(), entries_.end(), Entry{});
            generation_ = 1;
        }
    }
    struct Entry {
        const char* start = nullptr;
        std::size_t size = 0;
        std::uint32_t generation = 0;
    };
    // The entry of ranges that start at `bytes`.
    Entry& entryOf(const char* bytes) { return entries_[slotOf(bytes)]; }
    // Whether [bytes, bytes + size) was saved from the same start, by its entry.
    bool holds(const Entry& entry, const char* bytes, std::size_t size) const {
        return entry.generation == generation_ && entry.start == bytes && entry.size >= size;
    }
    void add(Entry& entry, const char* bytes, std::size_t size) const {
        if (entry.generation != generation_ || entry.size <= size)
            entry = Entry{bytes, size, generation_};
    }

private:
    static constexpr std::size_t kEntries = 512;
    static std::size_t slotOf(const char* bytes) {
        const auto key = reinterpret_cast<std::uintptr_t>(bytes) >> 3;
        return static_cast<std::size_t>(key * 0x9e3779b97f4a7c15ULL >> 40) & (kEntries - 1);
    }
    std::vector<Entry> entries_ = std::vector<Entry>(kEntries);
    std::uint32_t generation_ = 1;
};

// This thread's open transaction of one journal. Its lists keep their room from one transaction
// to the next: a transaction of a lock call allocates no process memory.
struct OpenTransaction {
    SegmentJournal* journal = nullptr;
    char* base = nullptr;
    const char* end = nullptr; // of the bytes its records may restore: base + the journal's end
    SegmentTransaction::Release release = nullptr;
    int depth = 0;
    bool doomed = false;       // the journal ran full: undone when it ends
    bool keepOnUnwind = false; // the exception under way keeps the changes (keepOnUnwind)
    bool ending = false;       // giving its released blocks back, as the outermost one ends
    std::vector<void*> released;
    // Journaled already: the latest range, and most others by their start. A range saved again
    // (one the table of starts lost, or one within a bigger one saved from another start) costs a
    // record more, never a fault: the undo writes the oldest copy last.
    Range lastSaved{nullptr, nullptr};
    SavedStarts savedStarts;
    std::vector<Range> fresh;   // blocks handed out within it
    std::vector<char> snapshot; // the segment as the transaction found it, while checks are on

    void open(SegmentJournal& j, char* b, SegmentTransaction::Release r) {
        journal = &j;
        base = b;
        end = b + j.endOffset;
        release = r;
        depth = 1;
        doomed = false;
        keepOnUnwind = false;
        ending = false;
        released.clear();
        lastSaved = Range{nullptr, nullptr};
        savedStarts.clear();
        fresh.clear();
    }
};

// This thread's open transactions (one per segment it changes at once, mostly one), and the
// room of those that ended.
struct ThreadTransactions {
    ExceptionsUnderWay exceptions;
    std::vector<OpenTransaction> open;
    std::size_t count = 0;
    std::uint64_t begun = 0; // outermost ones, ever

    OpenTransaction* of(const SegmentJournal& journal) {
        for (std::size_t i = 0; i < count; ++i) {
            if (open[i].journal == &journal)
                return &open[i];
        }
        return nullptr;
    }
};
// This thread's transactions, made at its first one. The pointer lives in the initial-exec model
// and needs no guard, so each look-up is a load at a fixed place of the thread's block rather than
// a call into the dynamic loader (the engine looks its transaction up at every change); the small
// pointer fits the static room the loader keeps for a module loaded later. The owner, touched once
// per thread, frees them when the thread ends.
__attribute__((tls_model("initial-exec"))) thread_local ThreadTransactions* threadTransactions =
    nullptr;

struct ThreadTransactionsOwner {
    ThreadTransactions* owned = nullptr;
    ~ThreadTransactionsOwner() {
        threadTransactions = nullptr;
        delete owned;
    }
};
thread_local ThreadTransactionsOwner threadTransactionsOwner;

ThreadTransactions& transactionsOfThisThread() {
    if (threadTransactions == nullptr) [[unlikely]] {
        threadTransactionsOwner.owned = new ThreadTransactions;
        threadTransactions = threadTransactionsOwner.owned;
    }
    return *threadTransactions;
}

OpenTransaction* openTransactionOf(const SegmentJournal& journal) {
    return threadTransactions == nullptr ? nullptr : threadTransactions->of(journal);
}

// Writes the journal's records from offset `from` of its area on (a record's start) back into
// `target` (the segment itself, or a copy of it from its base), newest first.
void writeBack(const SegmentJournal& journal, const char* base, char* target,
               std::uint64_t from = 0) {
    // Only records that lie whole within the area and restore bytes before it are written back:
    // the segment is shared, and nothing read from it decides a write outside it.
    std::atomic_thread_fence(std::memory_order_acquire);
    const std::uint64_t used = std::min(journal.recordBytes(), journal.capacity);
    const std::uint64_t restorable = static_cast<std::uint64_t>(std::max<std::int64_t>(
        0, std::min({journal.pendingOffset, journal.areaOffset, journal.endOffset})));
    std::vector<const RecordHeader*> records;
    for (std::uint64_t at = from; at + sizeof(RecordHeader) <= used;) {
        const auto* record = reinterpret_cast<const RecordHeader*>(base + journal.areaOffset + at);
        const std::uint64_t offset = static_cast<std::uint64_t>(record->offset);
        if (record->size > used - at - sizeof(RecordHeader) || record->offset < 0 ||
            offset > restorable || record->size > restorable - offset) {
            LOG4CPLUS_ERROR(engineLogger("segment"),
                            "An undo record of the shared segment's journal lies outside it; the "
                            "records from there on are left");
            break;
        }
        records.push_back(record);
        at += sizeof(RecordHeader) + paddedSize(record->size);
    }
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        std::memcpy(target + (*record)->offset, *record + 1, (*record)->size);
    }
}

// Writes every record back and drops them; a transaction that was giving back marked blocks goes
// on doing so.
void undo(SegmentJournal& journal, char* base) {
    writeBack(journal, base, base);
    std::atomic_thread_fence(std::memory_order_release);
    journal.used.store(journal.used.load(std::memory_order_relaxed) & SegmentJournal::kGivingBack,
                       std::memory_order_release);
}

// Undoes what `open` changed since its journal held `journalAt` bytes of records, `releasedAt`
// blocks were to be given back and `freshAt` blocks had been handed out: the records from there
// on are written back and dropped, and the blocks released or handed out since are forgotten (the
// undo restored them as they were). The ranges it remembers as saved may have lost their records:
// it forgets them all, which costs at most a record more for a range saved again.
void undoSince(OpenTransaction& open, std::uint64_t journalAt, std::size_t releasedAt,
               std::size_t freshAt) {
    SegmentJournal& journal = *open.journal;
    writeBack(journal, open.base, open.base, journalAt);
    std::atomic_thread_fence(std::memory_order_release);
    journal.used.store(journalAt, std::memory_order_release);
    open.released.resize(std::min(open.released.size(), releasedAt));
    open.fresh.resize(std::min(open.fresh.size(), freshAt));
    open.lastSaved = Range{nullptr, nullptr};
    open.savedStarts.clear();
}

// The test aid of setJournalChecks: what this process's checked transactions found.
struct JournalChecks {
    JournalUnreadRanges unread = nullptr; // null: checks off
    std::size_t faults = 0;
    std::string first;
};
JournalChecks& journalChecks() {
    static JournalChecks checks;
    return checks;
}

// Whether writing the records back gives the segment as `snapshot` holds it, apart from the
// journal itself and the bytes nobody read then.
void checkAgainstSnapshot(const SegmentJournal& journal, const char* base,
                          const std::vector<char>& snapshot) {
    JournalChecks& checks = journalChecks();
    std::vector<char> undone(base, base + journal.endOffset);
    writeBack(journal, base, undone.data());
    std::vector<bool> skipped(static_cast<std::size_t>(journal.endOffset), false);
    const auto skip = [&](std::int64_t start, std::int64_t end) {
        for (std::int64_t at = std::max<std::int64_t>(start, 0);
             at < std::min<std::int64_t>(end, journal.endOffset); ++at)
            skipped[static_cast<std::size_t>(at)] = true;
    };
    const std::int64_t journalAt = reinterpret_cast<const char*>(&journal) - base;
    skip(journalAt, journalAt + static_cast<std::int64_t>(sizeof journal));
    skip(std::min(journal.pendingOffset, journal.areaOffset), journal.endOffset);
    for (const auto& [start, end] : checks.unread(snapshot.data()))
        skip(start, end);
    for (std::size_t at = 0; at < undone.size(); ++at) {
        if (undone[at] != snapshot[at] && !skipped[at]) {
            if (checks.faults++ == 0)
                checks.first = "the byte at offset " + std::to_string(at) +
                               " was changed without being saved first";
            return;
        }
    }
}

} // namespace

namespace {

// Journals nothing: the change of `open` stands as it is, with kGivingBack.
void standAsGivingBack(OpenTransaction& open) {
    SegmentJournal& journal = *open.journal;
    if (!open.snapshot.empty() && journalChecks().unread != nullptr) {
        checkAgainstSnapshot(journal, open.base, open.snapshot);
        open.snapshot.assign(open.base, open.base + journal.endOffset);
    }
    std::atomic_thread_fence(std::memory_order_release);
    journal.used.store(SegmentJournal::kGivingBack, std::memory_order_release);
    open.lastSaved = Range{nullptr, nullptr};
    open.savedStarts.clear();
    open.fresh.clear();
}

PendingBlockMap pendingMapOf(const SegmentJournal& journal, char* base) {
    return PendingBlockMap(reinterpret_cast<std::uint64_t*>(base + journal.pendingOffset));
}

// The bits of the map, clamped to it: the shared words decide no write outside it.
std::uint64_t withinMap(const SegmentJournal& journal, std::uint64_t bit) {
    return std::min(bit, static_cast<std::uint64_t>(journal.pendingOffset) /
                             SegmentJournal::kBlockAlignment);
}

// Gives back the blocks marked in the map from pendingNext on, the journal emptied whenever it has
// too little room for the next one, then clears the map. The journal holds kGivingBack.
void finishGivingBack(OpenTransaction& open) {
    SegmentJournal& journal = *open.journal;
    PendingBlockMap map = pendingMapOf(journal, open.base);
    const std::uint64_t end = withinMap(journal, journal.pendingEnd);
    for (std::uint64_t bit = map.nextMarked(withinMap(journal, journal.pendingNext), end);
         bit < end; bit = map.nextMarked(bit + 1, end)) {
        if (journal.room() < kReleaseRecordBytes + kRecordHeaderBytes + sizeof journal.pendingNext)
            standAsGivingBack(open);
        open.release(open.base, open.base + bit * SegmentJournal::kBlockAlignment);
        journalSaveObject(journal.pendingNext);
        journal.pendingNext = bit + 1;
    }
    standAsGivingBack(open);
    map.clear(withinMap(journal, journal.markedFrom), withinMap(journal, journal.markedTo));
    engineKillPoint(EngineKillPoint::GivingBack);
    journal.markedFrom = 0;
    journal.markedTo = 0;
}

// Marks the released blocks of `open` from `first` on in the map, and lets its change stand with
// them to give back (the map's bits a dead holder may have left are cleared first).
void markPending(OpenTransaction& open, std::size_t first) {
    SegmentJournal& journal = *open.journal;
    PendingBlockMap map = pendingMapOf(journal, open.base);
    map.clear(withinMap(journal, journal.markedFrom), withinMap(journal, journal.markedTo));
    const auto bitOf = [&](void* block) {
        return static_cast<std::uint64_t>(static_cast<char*>(block) - open.base) /
               SegmentJournal::kBlockAlignment;
    };
    std::uint64_t from = bitOf(open.released[first]);
    std::uint64_t to = from + 1;
    for (std::size_t i = first; i < open.released.size(); ++i) {
        from = std::min(from, bitOf(open.released[i]));
        to = std::max(to, bitOf(open.released[i]) + 1);
    }
    journal.markedFrom = from;
    journal.markedTo = to;
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = first; i < open.released.size(); ++i)
        map.mark(bitOf(open.released[i]));
    journal.pendingNext = from;
    journal.pendingEnd = to;
    engineKillPoint(EngineKillPoint::GivingBack);
    standAsGivingBack(open);
}

// Gives back the blocks released within `open`, the outermost transaction, as it ends. Each
// release is journaled, within the transaction, while the journal has room for it; the blocks
// left when it has none are marked in the map and go back with the change standing.
void giveBackReleased(OpenTransaction& open) {
    for (std::size_t i = 0; i < open.released.size(); ++i) {
        if (open.journal->room() < kReleaseRecordBytes) {
            markPending(open, i);
            finishGivingBack(open);
            return;
        }
        open.release(open.base, open.released[i]);
    }
}

} // namespace

SegmentJournal::SegmentJournal(std::int64_t pending, std::int64_t area, std::uint64_t bytes,
                               std::int64_t end)
    : capacity(bytes), areaOffset(area), endOffset(end), pendingOffset(pending) {}

SegmentTransaction::SegmentTransaction(SegmentJournal& journal, char* base, Release release,
                                       Undo undoWhenThrown)
    : journal_(journal) {
    if (OpenTransaction* open = openTransactionOf(journal)) {
        ++open->depth;
        if (undoWhenThrown == Undo::ByEnclosing) {
            exceptionsAtStart_ = -1;
            return;
        }
        exceptionsAtStart_ = threadTransactions->exceptions.count();
        journalAtStart_ = journal.used.load(std::memory_order_relaxed);
        releasedAtStart_ = open->released.size();
        freshAtStart_ = open->fresh.size();
        doomedAtStart_ = open->doomed;
        return;
    }
    ThreadTransactions& transactions = transactionsOfThisThread();
    exceptionsAtStart_ = transactions.exceptions.count();
    journalAtStart_ = 0;
    releasedAtStart_ = 0;
    freshAtStart_ = 0;
    doomedAtStart_ = false;
    journal.mutex.lock();
    if (transactions.count == transactions.open.size())
        transactions.open.emplace_back();
    OpenTransaction& open = transactions.open[transactions.count++];
    ++transactions.begun;
    open.open(journal, base, release);
    const std::uint64_t left = journal.used.load(std::memory_order_acquire);
    if (SegmentJournal::recordBytesOf(left) != 0) {
        // Its holder died inside a transaction: the segment goes back to how it found it.
        LOG4CPLUS_WARN(engineLogger("segment"),
                       "A process ended inside a change of the shared segment; its change ("
                           << SegmentJournal::recordBytesOf(left)
                           << " bytes of undo records) is undone");
        undo(journal, base);
    }
    if (journalChecks().unread != nullptr)
        open.snapshot.assign(base, base + journal.endOffset);
    if ((left & SegmentJournal::kGivingBack) != 0) {
        // Its holder died while it gave back the blocks of a change that stands: they go back now.
        LOG4CPLUS_WARN(engineLogger("segment"),
                       "A process ended while it gave back the blocks of its finished change of "
                       "the shared segment; the blocks it had left are given back");
        open.ending = true;
        finishGivingBack(open);
        open.ending = false;
        std::atomic_thread_fence(std::memory_order_release);
        journal.used.store(0, std::memory_order_release);
    }
}

SegmentTransaction::~SegmentTransaction() {
    OpenTransaction* open = openTransactionOf(journal_);
    if (exceptionsAtStart_ >= 0 && threadTransactions->exceptions.count() > exceptionsAtStart_ &&
        !open->keepOnUnwind) {
        // Left by an exception: what this transaction changed goes. A journal that ran full
        // within it holds every change made before (the refused save wrote nothing, and its
        // change was not made), so the outer ones may go on.
        undoSince(*open, journalAtStart_, releasedAtStart_, freshAtStart_);
        open->doomed = doomedAtStart_;
    }
    if (--open->depth > 0)
        return;
    open->ending = true;
    if (!open->doomed)
        giveBackReleased(*open);
    if (open->doomed)
        undo(journal_, open->base);
    else if (!open->snapshot.empty() && journalChecks().unread != nullptr)
        checkAgainstSnapshot(journal_, open->base, open->snapshot);
    open->snapshot.clear();
    std::atomic_thread_fence(std::memory_order_release);
    journal_.used.store(0, std::memory_order_release);
    // The last one opened ends first: transactions of several segments nest.
    open->journal = nullptr;
    ThreadTransactions& transactions = transactionsOfThisThread();
    OpenTransaction& last = transactions.open[--transactions.count];
    if (open != &last)
        std::swap(*open, last);
    journal_.mutex.unlock();
}

void setJournalChecks(JournalUnreadRanges unread) {
    journalChecks() = JournalChecks{unread, 0, std::string()};
}

std::size_t journalCheckFaults(std::string& first) {
    first = journalChecks().first;
    return journalChecks().faults;
}

void SegmentTransaction::releaseAtEnd(const SegmentJournal& journal, void* block) {
    openTransactionOf(journal)->released.push_back(block);
}

void SegmentTransaction::keepOnUnwind(const SegmentJournal& journal) {
    if (OpenTransaction* open = openTransactionOf(journal))
        open->keepOnUnwind = true;
}

std::uint64_t SegmentTransaction::outermostBegun() {
    return threadTransactions == nullptr ? 0 : threadTransactions->begun;
}

void SegmentTransaction::noteFresh(const SegmentJournal& journal, const void* block,
                                   std::size_t size) {
    const char* start = static_cast<const char*>(block);
    openTransactionOf(journal)->fresh.push_back(Range{start, start + size});
}

namespace {

// Writes the record of [bytes, bytes + size) after the records of `open`'s journal, whose word
// `used` reads `word`, `needed` bytes.
inline void writeRecord(OpenTransaction& open, SavedStarts::Entry& saved, const char* bytes,
                        std::size_t size, std::uint64_t word, std::uint64_t needed) {
    SegmentJournal& journal = *open.journal;
    open.savedStarts.add(saved, bytes, size);
    open.lastSaved = Range{bytes, bytes + size};
    char* record = open.base + journal.areaOffset + SegmentJournal::recordBytesOf(word);
    const RecordHeader header{bytes - open.base, size};
    std::memcpy(record, &header, sizeof header);
    std::memcpy(record + sizeof header, bytes, size);
    // The record is whole before it counts, and counts before the caller changes the bytes.
    std::atomic_thread_fence(std::memory_order_release);
    journal.used.store(word + needed, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}

// The record when the journal may have no room for it, or a test may refuse it (never while the
// transaction gives its blocks back): refused, the change is not made and the transaction fails.
// Apart from journalSave, so that a save costs no more than its checks and its copy.
[[gnu::cold, gnu::noinline]] void writeRecordIfRoom(OpenTransaction& open,
                                                    SavedStarts::Entry& saved, const char* bytes,
                                                    std::size_t size, std::uint64_t word,
                                                    std::uint64_t needed) {
    if (SegmentJournal::recordBytesOf(word) + needed > open.journal->capacity ||
        (!open.ending && engineRefusesRoom(EngineRoom::Journal))) {
        open.doomed = true;
        throw boost::interprocess::bad_alloc();
    }
    writeRecord(open, saved, bytes, size, word, needed);
}

} // namespace

namespace {

bool restores(const OpenTransaction& open, const char* bytes, std::size_t size) {
    return bytes >= open.base && bytes + size <= open.end;
}

// The open transaction whose segment holds [bytes, bytes + size), the latest opened when
// segments nest; null when none does.
OpenTransaction* transactionHolding(ThreadTransactions& transactions, const char* bytes,
                                    std::size_t size) {
    for (std::size_t i = transactions.count; i-- > 0;) {
        if (restores(transactions.open[i], bytes, size))
            return &transactions.open[i];
    }
    return nullptr;
}

} // namespace

void journalSave(const void* address, std::size_t size) {
    ThreadTransactions* transactions = threadTransactions;
    if (transactions == nullptr || transactions->count == 0 || size == 0)
        return;
    const char* bytes = static_cast<const char*>(address);
    OpenTransaction* open = transactions->open.data();
    if (transactions->count != 1 || !restores(*open, bytes, size)) [[unlikely]] {
        open = transactionHolding(*transactions, bytes, size);
        if (open == nullptr)
            return;
    }
    if (open->doomed)
        throw boost::interprocess::bad_alloc();
    if (holds(open->lastSaved, bytes, size) || withinLatestFresh(open->fresh, bytes, size))
        return;
    SavedStarts::Entry& saved = open->savedStarts.entryOf(bytes);
    if (open->savedStarts.holds(saved, bytes, size))
        return;
    SegmentJournal& journal = *open->journal;
    const std::uint64_t word = journal.used.load(std::memory_order_relaxed);
    const std::uint64_t needed = sizeof(RecordHeader) + paddedSize(size);
    if (SegmentJournal::recordBytesOf(word) + needed > journal.capacity ||
        engineRoomRefusal != nullptr) [[unlikely]]
        writeRecordIfRoom(*open, saved, bytes, size, word, needed);
    else
        writeRecord(*open, saved, bytes, size, word, needed);
}
