#include "platform/file_replacement.h"

#include "platform/descriptor.h"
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

// The start of the temporary names for the target of that name: the name and a dot.
std::string temporaryPrefix(const std::string& targetName) {
    return targetName.substr(0, kLongestNamePart) + ".";
}

// Keeps errno across the clean-up a failure path does.
template <typename Work> void keepingErrno(Work&& work) {
    const int saved = errno;
    work();
    errno = saved;
}

// Writes every byte read from one descriptor to the other, from where each stands.
bool copyAll(int from, int to) {
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(from, buffer, sizeof buffer);
        if (count == 0)
            return true;
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 ||
            !own_files::writeAll(to, std::string_view(buffer, static_cast<size_t>(count))))
            return false;
    }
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
    refusal_ = folder_.openFolderOf(target, targetName_, HeldFolder::LastOwner::UserOrRoot);
    if (!refusal_.empty())
        return false;
    return openTemporary(mode);
}

bool FileReplacement::openWithin(const HeldFolder& folder, const std::string& name, mode_t mode) {
    abandon();
    target_ = folder.pathOf(name);
    targetName_ = name;
    refusal_.clear();
    folder_ = folder.duplicate();
    return folder_.isOpen() && openTemporary(mode);
}

bool FileReplacement::openTemporary(mode_t mode) {
    const std::string prefix = temporaryPrefix(targetName_);
    removeRunLeftovers(folder_.descriptor(), prefix, kTemporarySuffix);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = runEntryName(prefix, kTemporarySuffix);
        const int fd = folder_.openFile(name, O_WRONLY | O_CREAT | O_EXCL, mode);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return false;
        temporaryName_ = name;
        if (::fchmod(fd, mode) != 0) { // the mode asked for, whatever the umask
            keepingErrno([&] {
                ::close(fd);
                folder_.remove(name);
            });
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
    if (temporaryName_.empty()) { // a stream written in place
        fd_ = -1;
        return ::close(fd) == 0 ? Committed::Replaced : Committed::ReplacedNotFlushed;
    }
    // Inside the folder held since open, whatever its path leads to by now.
    if (::fsync(fd) != 0 || !folder_.rename(temporaryName_, targetName_)) {
        keepingErrno([&] { abandon(); });
        return Committed::NotReplaced;
    }
    // From here on the target is the new file: nothing undoes the rename.
    temporaryName_.clear();
    fd_ = -1;
    const bool closed = ::close(fd) == 0;
    int error = errno;
    const bool synced = folder_.sync();
    if (!synced)
        error = errno;
    if (closed && synced)
        return Committed::Replaced;
    errno = error;
    return Committed::ReplacedNotFlushed;
}

void FileReplacement::abandon() {
    if (!temporaryName_.empty())
        folder_.remove(temporaryName_);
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

bool moveReplacing(const HeldFolder& from, const std::string& name, const HeldFolder& to,
                   const std::string& target, mode_t mode) {
    const Descriptor source(from.openOwnForReading(name));
    if (source.get() < 0 || ::fchmod(source.get(), mode) != 0 || ::fsync(source.get()) != 0)
        return false;
    if (::renameat(from.descriptor(), name.c_str(), to.descriptor(), target.c_str()) == 0) {
        to.sync();
        return true;
    }
    if (errno != EXDEV)
        return false;
    FileReplacement copy;
    if (!copy.openWithin(to, target, mode) || !copyAll(source.get(), copy.descriptor()) ||
        copy.commit() == FileReplacement::Committed::NotReplaced)
        return false;
    from.remove(name);
    return true;
}

} // namespace platform
