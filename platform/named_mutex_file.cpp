#include "platform/named_mutex_file.h"

#include <cerrno>
#include <cstring>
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

constexpr std::uint32_t kMagic = 0x4D585654; // "TVXM"
// The version of this layout and the size of the pthread mutex in it.
constexpr std::uint32_t kLayout = (1u << 16) | sizeof(pthread_mutex_t);
constexpr off_t kFileSize = sizeof(NamedMutexWord);
// How many times a set-up looks again while other processes keep the file busy.
constexpr int kSetUpAttempts = 50;

std::atomic<std::int64_t> removalCheckIntervalMs{1000};

// The coarse clock is read without a system call.
std::int64_t coarseNowMs() {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void initialiseRobustShared(pthread_mutex_t& mutex) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

// The kind glibc records in a robust process-shared mutex; anything else in a word means
// someone wrote into the file, and the word is not handed to glibc.
int robustSharedKind() {
    static const int kind = [] {
        pthread_mutex_t probe;
        initialiseRobustShared(probe);
        const int made = probe.__data.__kind;
        pthread_mutex_destroy(&probe);
        return made;
    }();
    return kind;
}

bool lockFile(int fd, int operation) {
    while (::flock(fd, operation) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

// Fills in the failure; the reason is the system's text for the error unless given.
void fail(NamedMutexFile::Failure& failure, int error, std::string reason = {}) {
    failure.error = error;
    failure.reason = reason.empty() ? std::strerror(error) : std::move(reason);
}

// The folder is shared by every user: never follow a link planted under a mutex's name, and
// open only a plain file, readable and writable by every user.
int openLockFile(const std::string& path, bool create, NamedMutexFile::Failure& failure) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail(failure, errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        fail(failure, errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        fail(failure, EACCES, "it is not a plain file");
        ::close(fd);
        return -1;
    }
    if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0666)
        ::fchmod(fd, 0666); // not narrowed by the umask
    return fd;
}

NamedMutexWord* mapWord(int fd, NamedMutexFile::Failure& failure) {
    void* mapped = ::mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        fail(failure, errno);
        return nullptr;
    }
    return static_cast<NamedMutexWord*>(mapped);
}

void unmapWord(NamedMutexWord* word) {
    ::munmap(word, kFileSize);
}

// With the exclusive flock: no process has the file mapped, so whatever it holds (nothing, an
// owner's mark of the flock-only form, another layout) is replaced by a fresh word.
bool makeAnew(int fd, NamedMutexFile::Failure& failure) {
    if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, kFileSize) != 0) {
        fail(failure, errno);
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
    for (int attempt = 0;; ++attempt) {
        bool otherLayout = false;
        const bool shared = lockFile(fd, LOCK_SH | LOCK_NB);
        if (shared) {
            struct stat st;
            if (::fstat(fd, &st) != 0) {
                fail(failure, errno);
                return nullptr;
            }
            if (st.st_size >= kFileSize) { // a shorter file is never mapped: its end would fault
                NamedMutexWord* word = mapWord(fd, failure);
                if (word == nullptr)
                    return nullptr;
                if (word->hasThisLayout())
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
            fail(failure, errno);
            return nullptr;
        }
        if (attempt == kSetUpAttempts) {
            if (!shared)
                fail(failure, EWOULDBLOCK,
                     "a program that takes the mutex with flock alone holds it; try again when it "
                     "has given it back");
            else if (otherLayout)
                fail(failure, EPROTO,
                     "it is in use by a program of another version; end the programs of that "
                     "version, and this one makes the file anew");
            else
                fail(failure, EBUSY, "other processes kept it busy while it was set up; try again");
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

void NamedMutexWord::initialise() {
    initialiseRobustShared(mutex_);
    abandoned_ = 0;
    reserved_ = 0;
    layout_ = kLayout;
    magic_ = kMagic;
}

bool NamedMutexWord::hasThisLayout() const {
    return magic_ == kMagic && layout_ == kLayout && intact();
}

bool NamedMutexWord::hasAnotherLayoutOfThisFamily() const {
    return magic_ == kMagic && layout_ != kLayout;
}

bool NamedMutexWord::intact() const {
    return mutex_.__data.__kind == robustSharedKind();
}

NamedMutexTake NamedMutexWord::taken(int error) {
    switch (error) {
    case 0:
        break;
    case EOWNERDEAD:
        pthread_mutex_consistent(&mutex_); // what the dead holder guarded may be half changed
        abandoned_ = 0;
        return NamedMutexTake::Abandoned;
    case EBUSY:
        return NamedMutexTake::Busy;
    default:
        errno = error;
        return NamedMutexTake::Failed;
    }
    if (abandoned_ == 0)
        return NamedMutexTake::Taken;
    abandoned_ = 0;
    return NamedMutexTake::Abandoned;
}

NamedMutexTake NamedMutexWord::tryLock() {
    if (!intact()) {
        errno = ENOTRECOVERABLE;
        return NamedMutexTake::Failed;
    }
    return taken(pthread_mutex_trylock(&mutex_));
}

NamedMutexTake NamedMutexWord::lock() {
    if (!intact()) {
        errno = ENOTRECOVERABLE;
        return NamedMutexTake::Failed;
    }
    return taken(pthread_mutex_lock(&mutex_));
}

void NamedMutexWord::unlock() {
    pthread_mutex_unlock(&mutex_);
}

void NamedMutexWord::unlockAbandoned() {
    abandoned_ = 1;
    pthread_mutex_unlock(&mutex_);
}

NamedMutexFile::NamedMutexFile(std::string path, bool create, int fd, NamedMutexWord* word)
    : path_(std::move(path)), create_(create), fd_(fd), word_(word), lastCheckMs_(coarseNowMs()) {}

NamedMutexFile* NamedMutexFile::open(const std::string& path, bool create, Failure& failure) {
    SetUpFiles& files = setUpFiles();
    std::lock_guard guard(files.lock);
    if (const auto found = files.byPath.find(path); found != files.byPath.end())
        return found->second;
    const int fd = openLockFile(path, create, failure);
    if (fd < 0)
        return nullptr;
    NamedMutexWord* word = setUp(fd, failure);
    if (word == nullptr) {
        ::close(fd);
        return nullptr;
    }
    auto* file = new NamedMutexFile(path, create, fd, word);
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
    struct stat st;
    if (::fstat(fd_, &st) != 0 || st.st_nlink > 0)
        return;
    Failure ignored; // the old word serves until a later check sets the new file up
    const int fd = openLockFile(path_, create_, ignored);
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
