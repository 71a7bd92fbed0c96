#include "platform/named_mutex_file_word.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

static_assert(std::endian::native == std::endian::little, "the futex is the owner's low half");

constexpr std::uint32_t kMagic = 0x4D585654; // "TVXM"
// The version of this layout and the size of the word.
constexpr std::uint32_t kLayout = (2u << 16) | sizeof(NamedMutexWord);

// The owner field: bits 0-29 the holder's thread id, bit 30 "a taker sleeps on the word", bit
// 31 never set by a holder, bits 32-63 the holder thread's start time in clock ticks since boot,
// its low 32 bits and never 0 (see startMark). A holder always records its start time: a
// thread whose start time cannot be read takes no mutex.
constexpr std::uint64_t kThreadIdMask = (1u << 30) - 1;
constexpr std::uint64_t kWaiters = 1u << 30;
constexpr std::uint64_t kNeverSet = 1u << 31;
// Thread ids are below the kernel's largest pid_max (PID_MAX_LIMIT of 64-bit kernels).
constexpr std::uint64_t kThreadIdLimit = 1u << 22;

// How long a waiting taker sleeps on the word before it looks again whether the holder lives.
constexpr std::uint32_t kHolderCheckSliceMs = 10;

std::atomic_ref<std::uint64_t> atomicField(std::uint64_t& field) {
    return std::atomic_ref<std::uint64_t>(field);
}

std::uint32_t* futexOf(std::uint64_t& owner) {
    return reinterpret_cast<std::uint32_t*>(&owner);
}

// The kernel's flag of a task that has begun to exit (field 9 of /proc/<tid>/stat). It is set
// before a joiner is woken, so a thread that was joined has it even while /proc still shows it.
constexpr unsigned long kTaskExiting = 0x4;

// What /proc/<tid>/stat tells of a thread: its state letter (field 3), whether it has begun
// to exit (field 9) and its start time (field 22).
struct ThreadStat {
    char state = 0;
    bool exiting = false;
    std::uint64_t start = 0;
};

// False with errno set when the file cannot be read or does not parse.
bool readThreadStat(const char* path, ThreadStat& stat) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[1024];
    ssize_t length;
    do {
        length = ::read(fd, text, sizeof text - 1);
    } while (length < 0 && errno == EINTR);
    ::close(fd);
    if (length <= 0) {
        errno = EIO;
        return false;
    }
    text[length] = '\0';
    // The command name in parentheses may hold anything; the fields follow its last ')'.
    const char* at = nullptr;
    for (const char* p = text; *p != '\0'; ++p)
        if (*p == ')')
            at = p;
    if (at == nullptr || at[1] != ' ' || at[2] == '\0') {
        errno = EIO;
        return false;
    }
    stat.state = at[2];
    at += 3;
    for (int field = 4; field < 22; ++field) { // field 3 is the state
        while (*at == ' ')
            ++at;
        if (field == 9)
            stat.exiting = (std::strtoul(at, nullptr, 10) & kTaskExiting) != 0;
        while (*at != ' ' && *at != '\0')
            ++at;
        if (*at == '\0') {
            errno = EIO;
            return false;
        }
    }
    stat.start = std::strtoull(at, nullptr, 10);
    return true;
}

// A start time as the owner field records it: its low 32 bits, where 0 (a thread started at a
// multiple of 2^32 ticks) counts as 1, so that 0 always means "not written by a holder".
std::uint32_t startMark(std::uint64_t start) {
    const auto low = static_cast<std::uint32_t>(start);
    return low != 0 ? low : 1;
}

// Whether a holder of this layout can have written the owner field (without the sleepers'
// flag): a thread id the kernel can give, a start time, and no bit a holder never sets. A field
// that fails this was forged or overwritten, and the word is spoiled: waiting on it could last
// for ever, and taking it over would take it from a holder whose field was overwritten.
bool writtenByAHolder(std::uint64_t owner) {
    const std::uint64_t thread = owner & kThreadIdMask;
    return (owner & kNeverSet) == 0 && thread != 0 && thread < kThreadIdLimit && (owner >> 32) != 0;
}

// The calling thread as an owner field, read once per thread (a forked child reads it anew:
// its thread is another one).
thread_local std::uint64_t t_self = 0;

void forgetSelfInChild() {
    t_self = 0;
}

std::uint64_t self() {
    if (t_self != 0)
        return t_self;
    static std::once_flag registered;
    std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, forgetSelfInChild); });
    const auto thread = static_cast<std::uint64_t>(::syscall(SYS_gettid)) & kThreadIdMask;
    ThreadStat stat;
    if (!readThreadStat("/proc/thread-self/stat", stat))
        return 0;
    t_self = thread | static_cast<std::uint64_t>(startMark(stat.start)) << 32;
    return t_self;
}

// Whether the thread an owner field (one a holder can have written) names may still run. A
// thread whose /proc entry is hidden (another user's, with hidepid) counts as running while the
// kernel knows its id.
bool holderRuns(std::uint64_t owner) {
    const auto thread = static_cast<pid_t>(owner & kThreadIdMask);
    const auto start = static_cast<std::uint32_t>(owner >> 32);
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(thread));
    ThreadStat stat;
    if (readThreadStat(path, stat)) {
        if (stat.exiting || stat.state == 'Z' || stat.state == 'X' || stat.state == 'x')
            return false; // ending or ended, not yet reaped: it gives nothing back any more
        return startMark(stat.start) == start;
    }
    if (errno != ENOENT && errno != ESRCH)
        return true; // cannot tell: never take a mutex from a holder that may run
    return ::kill(thread, 0) == 0 || errno != ESRCH;
}

long futex(std::uint32_t* word, int operation, std::uint32_t value, const timespec* timeout) {
    return ::syscall(SYS_futex, word, operation, value, timeout, nullptr, 0);
}

} // namespace

void NamedMutexWord::initialise() {
    atomicField(owner_).store(0);
    abandoned_ = 0;
    for (std::uint32_t& unused : unused_)
        unused = 0;
    layout_ = kLayout;
    magic_ = kMagic;
}

bool NamedMutexWord::hasThisLayout() const {
    return magic_ == kMagic && layout_ == kLayout;
}

bool NamedMutexWord::isSound() const {
    if (!hasThisLayout())
        return false;
    const std::uint64_t owner =
        std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(owner_)).load();
    return owner == 0 || writtenByAHolder(owner & ~kWaiters);
}

bool NamedMutexWord::hasAnotherLayoutOfThisFamily() const {
    return magic_ == kMagic && layout_ != kLayout;
}

// The calling thread holds the word: it was overwritten meanwhile (the file cut short and
// its page replaced) if the layout is gone, and then the mutex guards nothing.
NamedMutexTake NamedMutexWord::taken(std::uint64_t self, bool holderEnded) {
    if (!hasThisLayout()) {
        std::uint64_t expected = self;
        atomicField(owner_).compare_exchange_strong(expected, 0);
        errno = ENOTRECOVERABLE;
        return NamedMutexTake::Failed;
    }
    std::atomic_ref<std::uint32_t> closed(abandoned_);
    if (closed.load(std::memory_order_relaxed) != 0) {
        closed.store(0, std::memory_order_relaxed);
        holderEnded = true;
    }
    return holderEnded ? NamedMutexTake::Abandoned : NamedMutexTake::Taken;
}

NamedMutexTake NamedMutexWord::tryLock() {
    if (!hasThisLayout()) {
        errno = ENOTRECOVERABLE;
        return NamedMutexTake::Failed;
    }
    const std::uint64_t me = self();
    if (me == 0)
        return NamedMutexTake::Failed; // errno tells why the start time could not be read
    auto owner = atomicField(owner_);
    std::uint64_t seen = 0;
    if (owner.compare_exchange_strong(seen, me))
        return taken(me, false);
    if (!writtenByAHolder(seen & ~kWaiters)) {
        errno = ENOTRECOVERABLE;
        return NamedMutexTake::Failed;
    }
    // Held by this very thread through another handle, or by a thread that runs.
    if ((seen & ~kWaiters) == me || holderRuns(seen))
        return NamedMutexTake::Busy;
    // The holder ended: take the mutex over, keeping the sleepers' flag for the give-back.
    if (owner.compare_exchange_strong(seen, me | (seen & kWaiters)))
        return taken(me | (seen & kWaiters), true);
    return NamedMutexTake::Busy; // another taker was quicker
}

NamedMutexTake NamedMutexWord::lock() {
    for (;;) {
        const NamedMutexTake result = tryLock();
        if (result != NamedMutexTake::Busy)
            return result;
        waitWhileHeld(kHolderCheckSliceMs);
    }
}

void NamedMutexWord::waitWhileHeld(std::uint32_t ms) {
    auto owner = atomicField(owner_);
    std::uint64_t seen = owner.load();
    if (seen == 0)
        return;
    if ((seen & kWaiters) == 0) {
        if (!owner.compare_exchange_strong(seen, seen | kWaiters))
            return; // it changed: look again
        seen |= kWaiters;
    }
    const timespec slice{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    // Returns early when the word changed, at a wake, or when the file was cut short (EFAULT:
    // the next touch of the word finds that out).
    futex(futexOf(owner_), FUTEX_WAIT, static_cast<std::uint32_t>(seen), &slice);
}

void NamedMutexWord::unlock() {
    const std::uint64_t me = self();
    if (me == 0)
        return; // this thread took nothing
    auto owner = atomicField(owner_);
    std::uint64_t seen = me;
    if (owner.compare_exchange_strong(seen, 0))
        return;
    while ((seen & ~kWaiters) == me) {
        if (owner.compare_exchange_weak(seen, 0)) {
            if ((seen & kWaiters) != 0)
                futex(futexOf(owner_), FUTEX_WAKE, INT_MAX, nullptr);
            return;
        }
    }
}

void NamedMutexWord::unlockAbandoned() {
    std::atomic_ref<std::uint32_t>(abandoned_).store(1, std::memory_order_relaxed);
    unlock();
}

} // namespace platform
