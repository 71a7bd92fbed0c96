/*
 * Serves readers one parsed hive from a process-wide cache and applies writers' edits by rewriting
 * the whole file. read() compares the file's identity by name, then again on the opened
 * descriptor, and parses only when it differs. update() takes the writers' lock, gets the hive
 * through read(), edits a private copy and passes the serialized text to replaceFile(). update()
 * leaves the cache alone; the next read() sees the renamed file's new identity and parses it.
 */
#include "platform/registry_store.h"

#include "platform/errors.h"
#include "platform/own_files.h"
#include "platform/regfile/reg_text.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::registry_store {
namespace {

// A rename gives a new device and inode pair, and a write in place changes the size or the
// nanosecond modification time.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const Identity& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

// A single entry shared by all threads under lock. The path is kept because filePath() may name
// another file on a later call. A reader's shared_ptr stays valid when the entry is replaced.
struct Cache {
    std::mutex lock;
    std::string path;
    Identity identity;
    std::shared_ptr<const Hive> hive;
};

Cache& cache() {
    static Cache* instance = new Cache; // outlives every static destructor that may log
    return *instance;
}

// Retries reads interrupted by a signal. On false, errno is still that of the failed read.
bool readAll(int fd, std::string& out) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

DWORD replaceFile(const std::string& path, const std::string& text) {
    struct stat existing;
    // Keeps the replaced file's permission bits, or 0644 for a new file, rather than the 0600 that
    // mkostemp creates with.
    const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errorFromErrno(errno, temporary.c_str());
    DWORD code = ERROR_SUCCESS;
    // The temporary sits beside the file, so rename stays within one file system. The fsync comes
    // first so that the name never points to unwritten data, and the first failing step's errno is
    // the one kept.
    if (::fchmod(fd, mode) != 0 || !own_files::writeAll(fd, text) || ::fsync(fd) != 0)
        code = errorFromErrno(errno);
    if (::close(fd) != 0 && code == ERROR_SUCCESS)
        code = errorFromErrno(errno);
    if (code == ERROR_SUCCESS && ::rename(temporary.c_str(), path.c_str()) != 0)
        code = errorFromErrno(errno, path.c_str());
    // On failure the temporary is removed and the old file is left in place.
    if (code != ERROR_SUCCESS)
        ::unlink(temporary.c_str());
    return code;
}

// The writers' exclusive lock, held for the object's lifetime: the writer's own 0600 file, so
// that a user who may only read the registry cannot open it, and so cannot hold the writers up.
class WriterLock {
public:
    explicit WriterLock(const std::string& path) {
        const std::string lockPath = path + ".lock";
        fd_ = own_files::lockOwnLockFile(lockPath);
        if (fd_ < 0)
            code_ = errorFromErrno(errno, lockPath.c_str());
    }
    ~WriterLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;
    DWORD code() const { return code_; }

private:
    int fd_ = -1;
    DWORD code_ = ERROR_SUCCESS;
};

} // namespace

DWORD read(std::shared_ptr<const Hive>& hive) {
    const std::string path = regfile::filePath();
    Cache& c = cache();
    // The file as cached costs one look at its name (writers replace it by rename, which
    // changes the identity); anything else is opened and read.
    struct stat named;
    if (::stat(path.c_str(), &named) == 0) {
        const Identity identity{named.st_dev, named.st_ino, named.st_size, named.st_mtim};
        std::lock_guard guard(c.lock);
        if (c.hive && c.path == path && c.identity == identity) {
            hive = c.hive;
            return ERROR_SUCCESS;
        }
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // No file, or a missing folder on the path, reads as an empty registry, which is not
        // cached.
        if (errno == ENOENT || errno == ENOTDIR) {
            hive = std::make_shared<const Hive>();
            return ERROR_SUCCESS;
        }
        return errorFromErrno(errno, path.c_str());
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const DWORD code = errorFromErrno(errno);
        ::close(fd);
        return code;
    }
    // Taken from the open descriptor, so the cached identity matches the bytes read even if a
    // writer renamed a new file in after the stat.
    const Identity identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    {
        std::lock_guard guard(c.lock);
        if (c.hive && c.path == path && c.identity == identity) {
            hive = c.hive;
            ::close(fd);
            return ERROR_SUCCESS;
        }
    }
    std::string text;
    const bool complete = readAll(fd, text);
    const DWORD readCode = complete ? ERROR_SUCCESS : errorFromErrno(errno);
    ::close(fd);
    if (!complete)
        return readCode;
    auto parsed = std::make_shared<Hive>();
    // A parse failure leaves the cache unchanged, so later calls parse again.
    if (!regfile::parse(text, *parsed, nullptr))
        return ERROR_BADDB;
    std::lock_guard guard(c.lock);
    c.path = path;
    c.identity = identity;
    c.hive = parsed;
    hive = std::move(parsed);
    return ERROR_SUCCESS;
}

// The writers' lock spans read, edit and write, so a second writer cannot edit the same old hive
// and drop this change. When edit returns ERROR_SUCCESS with changed left false, ERROR_SUCCESS
// comes back and the file is untouched.
DWORD update(const std::function<DWORD(Hive&, bool&)>& edit) {
    const std::string path = regfile::filePath();
    WriterLock lock(path);
    if (lock.code() != ERROR_SUCCESS)
        return lock.code();
    std::shared_ptr<const Hive> current;
    if (const DWORD code = read(current); code != ERROR_SUCCESS)
        return code;
    Hive copy = *current;
    bool changed = false;
    if (const DWORD code = edit(copy, changed); code != ERROR_SUCCESS || !changed)
        return code;
    return replaceFile(path, regfile::serialize(copy));
}

} // namespace platform::registry_store
