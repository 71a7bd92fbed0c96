#include "platform/named_mutex_file.h"

#include "platform/named_mutex_file_guard.h"
#include "platform/named_mutex_file_open.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr off_t kFileSize = sizeof(NamedMutexWord);
// How many rounds a set-up tries while a program of the flock form holds the file, or one of
// another version keeps it.
constexpr int kSetUpAttempts = 50;
// How long a set-up waits for other processes that hold the shared flock of a file that is not yet
// sound (they are setting it up too): one descheduled halfway on a loaded machine delays the
// others, never refuses them.
constexpr std::int64_t kOthersSettingUpMs = 5000;

std::atomic<std::int64_t> removalCheckIntervalMs{1000};

// The coarse clock is read without a system call.
std::int64_t coarseNowMs() {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::size_t pageSize() {
    static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

bool lockFile(int fd, int operation) {
    while (::flock(fd, operation) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

NamedMutexWord* mapWord(int fd, NamedMutexFile::Failure& failure) {
    void* mapped = ::mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        setFailure(failure, errno);
        return nullptr;
    }
    lock_file_guard::watch(mapped, pageSize());
    return static_cast<NamedMutexWord*>(mapped);
}

void unmapWord(NamedMutexWord* word) {
    lock_file_guard::unwatch(word);
    ::munmap(word, kFileSize);
}

// With the exclusive flock: no process has the file mapped, so whatever it holds (nothing, an
// owner's mark of the flock-only form, another layout, an owner no holder writes) is replaced
// by a fresh word.
bool makeAnew(int fd, NamedMutexFile::Failure& failure) {
    if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, kFileSize) != 0) {
        setFailure(failure, errno);
        return false;
    }
    NamedMutexWord* word = mapWord(fd, failure);
    if (word == nullptr)
        return false;
    word->initialise();
    unmapWord(word);
    return true;
}

// What a set-up finds in the lock file.
enum class Contents { Sound, NotYetSound, OtherLayout };

// Reads the word with pread, not through a mapping: mapping and unmapping a file queue on a lock
// of the file's own, and set-ups that held the shared flock through that queue kept the exclusive
// flock from each other, so that many processes setting up one file at once could keep it from
// ever being made sound. A word read while a holder changes it may look unsound; the exclusive
// flock is then refused (the holder has the file mapped) and the next read finds it whole.
bool readContents(int fd, Contents& contents, NamedMutexFile::Failure& failure) {
    NamedMutexWord word{};
    ssize_t got;
    do {
        got = ::pread(fd, &word, sizeof word, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        setFailure(failure, errno);
        return false;
    }
    if (got < kFileSize) // a shorter file is never mapped: its end would fault
        contents = Contents::NotYetSound;
    else if (word.isSound())
        contents = Contents::Sound;
    else
        contents =
            word.hasAnotherLayoutOfThisFamily() ? Contents::OtherLayout : Contents::NotYetSound;
    return true;
}

// Sleeps between min and max microseconds, at a pace of this process's own: processes that
// started at one moment (forked children too) do not keep meeting at the same flock.
void pauseAtRandom(std::uint32_t minUs, std::uint32_t maxUs) {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t mixed = (static_cast<std::uint64_t>(::getpid()) << 32) ^
                          (static_cast<std::uint64_t>(now.tv_sec) << 40) ^
                          static_cast<std::uint64_t>(now.tv_nsec);
    mixed += 0x9E3779B97F4A7C15ull;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
    mixed ^= mixed >> 31;
    ::usleep(static_cast<useconds_t>(minUs + mixed % (maxUs - minUs + 1)));
}

// The pause before the exclusive flock is tried again: at random, up to a bound that doubles with
// each round (to 1.6 ms), so that among many processes setting up at once, one soon tries it while
// no other holds the shared flock for its read, and makes the file sound.
void pauseBeforeMakingAnew(int round) {
    if (round > 0)
        pauseAtRandom(0, 25u << (round < 6 ? round : 6));
}

NamedMutexWord* refuse(NamedMutexFile::Failure& failure, int error, const char* reason) {
    setFailure(failure, error, reason);
    return nullptr;
}

// The word of the open lock file, the file checked (and made anew when nobody uses it) under
// the exclusive flock; the shared flock is held on return. Never waits long for a flock: a
// program of the flock form may hold the exclusive one for as long as it holds the mutex. A
// set-up that finds the file not sound lets go of the shared flock at once and tries the
// exclusive one without waiting for it, so no set-up holds a flock while it waits.
NamedMutexWord* setUp(int fd, NamedMutexFile::Failure& failure) {
    const std::int64_t start = coarseNowMs();
    int heldExclusive = 0; // rounds in a row the shared flock was refused
    int otherLayout = 0;   // rounds a program of another version kept the file
    for (int round = 0;; ++round) {
        if (!lockFile(fd, LOCK_SH | LOCK_NB)) {
            if (errno != EWOULDBLOCK)
                return refuse(failure, errno, "");
            if (++heldExclusive >= kSetUpAttempts)
                return refuse(failure, EWOULDBLOCK,
                              "a program that takes the mutex with flock alone holds it; try "
                              "again when it has given it back");
            pauseAtRandom(200, 1000);
            continue;
        }
        heldExclusive = 0; // let go meanwhile: set-ups making the file anew hold it briefly
        Contents contents;
        if (!readContents(fd, contents, failure))
            return nullptr;
        if (contents == Contents::Sound) {
            NamedMutexWord* word = mapWord(fd, failure);
            if (word == nullptr || word->isSound())
                return word;
            unmapWord(word); // another user's process wrote on it meanwhile
            contents = Contents::NotYetSound;
        }
        lockFile(fd, LOCK_UN);
        pauseBeforeMakingAnew(round);
        if (lockFile(fd, LOCK_EX | LOCK_NB)) {
            // No process has the file mapped. Another set-up may have made it sound and ended
            // since the read: what it made stays.
            if (!readContents(fd, contents, failure))
                return nullptr;
            if (contents != Contents::Sound && !makeAnew(fd, failure))
                return nullptr;
            continue; // the shared flock takes the exclusive one's place
        }
        if (errno != EWOULDBLOCK)
            return refuse(failure, errno, "");
        if (contents == Contents::OtherLayout) {
            if (++otherLayout >= kSetUpAttempts)
                return refuse(failure, EPROTO,
                              "it is in use by a program of another version; end the programs of "
                              "that version, and this one makes the file anew");
        } else if (coarseNowMs() - start >= kOthersSettingUpMs) {
            return refuse(failure, EBUSY,
                          "other processes kept it busy while it was set up; try again");
        }
    }
}

// The lock files this process has set up, by path; never removed.
struct SetUpFiles {
    std::mutex lock;
    std::map<std::string, NamedMutexFile*> byPath;
};

SetUpFiles& setUpFiles() {
    static auto* files = new SetUpFiles;
    return *files;
}

} // namespace

NamedMutexFile::NamedMutexFile(std::string path, bool create, NamedMutexAccess access, int fd,
                               NamedMutexWord* word)
    : path_(std::move(path)), create_(create), access_(access), fd_(fd), word_(word),
      lastCheckMs_(coarseNowMs()) {}

NamedMutexFile* NamedMutexFile::open(const std::string& path, bool create, NamedMutexAccess access,
                                     Failure& failure) {
    SetUpFiles& files = setUpFiles();
    std::lock_guard guard(files.lock);
    if (const auto found = files.byPath.find(path); found != files.byPath.end())
        return found->second;
    const int fd = openLockFile(path, create, access, failure);
    if (fd < 0)
        return nullptr;
    NamedMutexWord* word = setUp(fd, failure);
    if (word == nullptr) {
        ::close(fd);
        return nullptr;
    }
    auto* file = new NamedMutexFile(path, create, access, fd, word);
    files.byPath.emplace(path, file);
    return file;
}

NamedMutexWord& NamedMutexFile::word() {
    if (coarseNowMs() - lastCheckMs_.load(std::memory_order_relaxed) >=
        removalCheckIntervalMs.load(std::memory_order_relaxed))
        replaceIfRemoved();
    return *word_.load(std::memory_order_acquire);
}

void NamedMutexFile::replaceIfRemoved() {
    std::lock_guard guard(setUpFiles().lock);
    const std::int64_t now = coarseNowMs();
    if (now - lastCheckMs_.load(std::memory_order_relaxed) < removalCheckIntervalMs.load())
        return; // another thread has just looked
    lastCheckMs_.store(now, std::memory_order_relaxed);
    struct stat held {};
    struct stat named {};
    if (::fstat(fd_, &held) != 0)
        return;
    if (held.st_nlink > 0 && ::lstat(path_.c_str(), &named) == 0 && named.st_ino == held.st_ino &&
        named.st_dev == held.st_dev)
        return;
    Failure ignored; // the old word serves until a later check sets the new file up
    const int fd = openLockFile(path_, create_, access_, ignored);
    if (fd < 0)
        return;
    NamedMutexWord* word = setUp(fd, ignored);
    if (word == nullptr) {
        ::close(fd);
        return;
    }
    ::close(fd_); // the old word stays mapped: a thread of this process may hold it
    fd_ = fd;
    word_.store(word, std::memory_order_release);
}

void NamedMutexFile::setRemovalCheckInterval(std::chrono::milliseconds interval) {
    removalCheckIntervalMs.store(interval.count());
}

} // namespace platform
