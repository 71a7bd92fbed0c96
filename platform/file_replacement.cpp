#include "platform/file_replacement.h"

#include "platform/own_files.h"
#include "platform/run_leftovers.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* kTemporarySuffix = ".part";
// Leaves room for the process id and the number in a name of at most 255 bytes.
constexpr size_t kLongestNamePart = 200;

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The start of the temporary names for target: its file name and a dot.
std::string temporaryPrefix(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return name.substr(0, kLongestNamePart) + ".";
}

bool syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return synced;
}

// Keeps errno across the clean-up a failure path does.
template <typename Work> void keepingErrno(Work&& work) {
    const int saved = errno;
    work();
    errno = saved;
}

} // namespace

FileReplacement::~FileReplacement() {
    keepingErrno([&] { abandon(); });
}

bool FileReplacement::open(const std::string& target, mode_t mode) {
    abandon();
    target_ = target;
    refusal_.clear();
    if (target.empty() || target.back() == '/') {
        errno = EISDIR;
        return false;
    }
    if (own_files::leadsToStream(target)) {
        fd_ = own_files::openStreamInPlace(target);
        if (fd_ < 0)
            keepingErrno([&] { refusal_ = own_files::streamRefusal(target, errno); });
        return fd_ >= 0;
    }
    const std::string folder = folderOf(target);
    refusal_ = folder_.open(folder, HeldFolder::LastOwner::UserOrRoot);
    if (!refusal_.empty())
        return false;
    const std::string prefix = temporaryPrefix(target);
    removeRunLeftovers(folder_.descriptor(), prefix, kTemporarySuffix);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = runEntryName(prefix, kTemporarySuffix);
        const int fd = folder_.openFile(name, O_WRONLY | O_CREAT | O_EXCL, mode);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return false;
        temporary_ = folder + "/" + name;
        temporaryName_ = name;
        if (::fchmod(fd, mode) != 0) { // the mode asked for, whatever the umask
            keepingErrno([&] {
                ::close(fd);
                folder_.remove(name);
            });
            temporary_.clear();
            temporaryName_.clear();
            return false;
        }
        fd_ = fd;
        // Held while the file is written: a run in another pid namespace leaves it alone.
        ::flock(fd_, LOCK_EX | LOCK_NB);
        return true;
    }
    errno = EEXIST;
    return false;
}

FileReplacement::Committed FileReplacement::commit() {
    if (fd_ < 0) {
        errno = EBADF;
        return Committed::NotReplaced;
    }
    const int fd = fd_;
    if (temporary_.empty()) { // a stream written in place
        fd_ = -1;
        return ::close(fd) == 0 ? Committed::Replaced : Committed::ReplacedNotFlushed;
    }
    if (::fsync(fd) != 0 || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        keepingErrno([&] { abandon(); });
        return Committed::NotReplaced;
    }
    // From here on the target is the new file: nothing undoes the rename.
    temporary_.clear();
    fd_ = -1;
    const bool closed = ::close(fd) == 0;
    int error = errno;
    const bool synced = syncFolder(folderOf(target_));
    if (!synced)
        error = errno;
    if (closed && synced)
        return Committed::Replaced;
    errno = error;
    return Committed::ReplacedNotFlushed;
}

void FileReplacement::abandon() {
    if (!temporary_.empty()) {
        if (folder_.isOpen())
            folder_.remove(temporaryName_);
        else
            ::unlink(temporary_.c_str());
    }
    temporary_.clear();
    temporaryName_.clear();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool replaceFile(const std::string& target, const std::string& bytes, mode_t mode) {
    FileReplacement file;
    return file.open(target, mode) && own_files::writeAll(file.descriptor(), bytes) &&
           file.commit() != FileReplacement::Committed::NotReplaced;
}

} // namespace platform
