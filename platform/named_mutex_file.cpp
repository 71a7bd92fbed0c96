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
// How many times a set-up looks again while other processes keep the file busy.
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

// The word of the open lock file, the file checked (and made anew when nobody uses it) under
// the exclusive flock; the shared flock is held on return. Never waits long for a flock: a
// program of the flock form may hold the exclusive one for as long as it holds the mutex.
NamedMutexWord* setUp(int fd, NamedMutexFile::Failure& failure) {
    const std::int64_t start = coarseNowMs();
    for (int attempt = 0;; ++attempt) {
        bool otherLayout = false;
        const bool shared = lockFile(fd, LOCK_SH | LOCK_NB);
        if (shared) {
            struct stat st;
            if (::fstat(fd, &st) != 0) {
                setFailure(failure, errno);
                return nullptr;
            }
            if (st.st_size >= kFileSize) { // a shorter file is never mapped: its end would fault
                NamedMutexWord* word = mapWord(fd, failure);
                if (word == nullptr)
                    return nullptr;
                if (word->isSound())
                    return word;
                otherLayout = word->hasAnotherLayoutOfThisFamily();
                unmapWord(word);
            }
            // The conversion drops the shared flock first; when the exclusive one is granted,
            // no other process holds the file mapped.
            if (lockFile(fd, LOCK_EX | LOCK_NB)) {
                if (!makeAnew(fd, failure))
                    return nullptr;
                continue;
            }
        }
        if (errno != EWOULDBLOCK) {
            setFailure(failure, errno);
            return nullptr;
        }
        const bool othersSettingUp = shared && !otherLayout;
        if (othersSettingUp ? coarseNowMs() - start >= kOthersSettingUpMs
                            : attempt >= kSetUpAttempts) {
            if (!shared)
                setFailure(
                    failure, EWOULDBLOCK,
                    "a program that takes the mutex with flock alone holds it; try again when it "
                    "has given it back");
            else if (otherLayout)
                setFailure(failure, EPROTO,
                           "it is in use by a program of another version; end the programs of that "
                           "version, and this one makes the file anew");
            else
                setFailure(failure, EBUSY,
                           "other processes kept it busy while it was set up; try again");
            return nullptr;
        }
        // Processes setting up at once give way to each other at different paces.
        ::usleep(static_cast<useconds_t>(200 * (1 + (::getpid() + attempt) % 5)));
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
