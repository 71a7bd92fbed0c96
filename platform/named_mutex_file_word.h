// The word of a named mutex as it lies in the lock file: a 64-bit owner field taken with an
// atomic compare-exchange, so taking and giving back a mutex nobody else holds makes no system
// call. Every byte of it may have been written by another user's process: nothing read from it
// is used as an address, an index or a size, and whatever it holds makes a taker take the
// mutex, wait, or fail, never crash.
//
// The owner field names the holder thread by its thread id (machine-wide, the process id of a
// process's first thread) and the low 32 bits of the thread's start time, with a flag that a
// taker sleeps on the word (a futex on the field's low half). An owner field that no holder
// can have written (no start time, a thread id the kernel never gives, a bit never set) spoils
// the word: its takers fail at once rather than wait on it. A holder that ended (its process
// died, or the thread returned while it held the mutex) is found by that identity: the next
// taker takes the mutex over and is told it was abandoned.
#pragma once

#include <cstdint>

namespace platform {

// What an attempt to take a named mutex gave.
enum class NamedMutexTake {
    Taken,
    Abandoned, // taken; the last holder ended holding it or closed it while it held it
    Busy,      // a living thread holds it (tryLock only)
    // errno is ENOTRECOVERABLE: someone else overwrote or cut short the lock file, or wrote
    // an owner no holder writes (the word is spoiled, never waited on); any other errno: the
    // calling thread's start time, which a holder records, could not be read from /proc
    Failed,
};

class NamedMutexWord {
public:
    NamedMutexTake tryLock();
    // Waits as long as a living thread holds it, asleep on the word in short slices.
    NamedMutexTake lock();
    // Sleeps until the word changes (a holder gives it back) or `ms` milliseconds pass; returns
    // at once when nobody holds it.
    void waitWhileHeld(std::uint32_t ms);
    // Gives the mutex back; a word the calling thread no longer holds is left alone.
    void unlock();
    // Gives the mutex back so that its next taker learns it was abandoned (the last handle of
    // a held mutex was closed).
    void unlockAbandoned();

    // Makes a fresh word in place.
    void initialise();
    // Whether the word is one this program made, of this program's layout.
    bool hasThisLayout() const;
    // Whether the word has this layout and is free or held by an owner a holder can have
    // written; a word that is not is made anew once no process uses it.
    bool isSound() const;
    // Whether the word was made by a program of this family with a layout of its own.
    bool hasAnotherLayoutOfThisFamily() const;

private:
    NamedMutexTake taken(std::uint64_t self, bool holderEnded);

    std::uint32_t magic_;
    std::uint32_t layout_;
    std::uint64_t owner_;      // 0: free; else see named_mutex_file_word.cpp
    std::uint32_t abandoned_;  // set by a holder that closed the mutex while holding it
    std::uint32_t unused_[11]; // zero
};

static_assert(sizeof(NamedMutexWord) == 64);

} // namespace platform
