#include "lm_lib/segment_mapping.h"

#include "lm_lib/engine_log.h"
#include "lm_lib/file_lock.h"
#include "lm_lib/lock_files.h"
#include "lm_lib/other_layout.h"

#include "platform/own_files.h"

#include <boost/interprocess/exceptions.hpp>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::microseconds kPause(200);

[[noreturn]] void refuse(const std::string& text) {
    throw boost::interprocess::interprocess_exception(text.c_str());
}

int shmOpenRetrying(const std::string& name, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::shm_open(name.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// "of the user root (group root, mode 0660)".
std::string ownerOf(const struct stat& status) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return "of the user " + platform::own_files::userName(status.st_uid) + " (group " +
           groupName(status.st_gid) + ", mode " + mode + ")";
}

std::string removeOrRename(const std::string& path) {
    return "once no process maps it, remove it (rm " + path +
           "; it is made anew), or set shm.name to another name";
}

// A maker has not given the object its size yet: its group and mode may still change.
bool beingMade(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && status.st_size == 0;
}

// An object this user may not open: an empty one, whose maker never sized it, is to be removed; one
// with contents is used once it has the lock folder's group and 0660, when its owner may share it.
[[noreturn]] void refuseUnopened(const std::string& path, gid_t group, int error) {
    struct stat status;
    if (error != EACCES || ::stat(path.c_str(), &status) != 0)
        throwSystemError("Cannot open the shared segment", path, error);
    const std::string unopened = "Cannot open the shared segment " + path + " " + ownerOf(status);
    const std::string folderGroup = groupName(group);
    if (status.st_size == 0)
        refuse(unopened + ": it was left empty by the process that made it: remove it (rm " + path +
               "; it is made anew), or set shm.name to another name");
    refuse(unopened + ": it is not shared with the lock folder's group " + folderGroup +
           ": when its owner is root or a member of " + folderGroup +
           ", give it that group and 0660 (chgrp " + folderGroup + " " + path + "; chmod 0660 " +
           path + "); otherwise, " + removeOrRename(path));
}

// Links the unnamed file open as fd to the path, never replacing what is there: through the
// process's own link to the descriptor, or, where /proc is missing, by the descriptor itself
// (which needs the capability to read any file, as root has). -1 with errno.
int linkIntoPlace(int fd, const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != ENOENT)
        return -1;
    return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
}

// The object's status once its maker has given it a size.
struct stat sizedStatus(int fd, const std::string& path, Clock::time_point deadline) {
    struct stat status;
    for (;;) {
        if (::fstat(fd, &status) != 0)
            throwSystemError("Cannot look at the shared segment", path, errno);
        if (status.st_size != 0)
            return status;
        if (Clock::now() >= deadline)
            refuse("The shared segment " + path + " " + ownerOf(status) +
                   " was left empty by the process that made it: " + removeOrRename(path));
        std::this_thread::sleep_for(kPause);
    }
}

// Another user's object is used when the lock folder's group alone may share it; this user's
// own is made so.
void checkShared(int fd, const struct stat& status, gid_t group, const std::string& path) {
    if (!S_ISREG(status.st_mode))
        refuse("The shared segment " + path +
               " is not a shared-memory object: " + removeOrRename(path));
    if (status.st_uid == ::geteuid()) {
        shareWithGroup(fd, group, "the shared segment " + path);
        return;
    }
    if (status.st_gid != group || (status.st_mode & 07) != 0)
        refuse("The shared segment " + path + " " + ownerOf(status) +
               " may be written by users outside the lock folder's group " + groupName(group) +
               ", so it is not used: " + removeOrRename(path));
}

// A descriptor closed when it goes out of scope.
struct ClosedAtEnd {
    int fd;
    ~ClosedAtEnd() { ::close(fd); }
};

// A mapping of this process, unmapped when it goes out of scope unless taken.
struct Mapping {
    void* address;
    std::size_t size;
    ~Mapping() {
        if (address != MAP_FAILED)
            ::munmap(address, size);
    }
};

std::atomic_ref<std::uint32_t> stateWord(void* address) {
    return std::atomic_ref<std::uint32_t>(*static_cast<std::uint32_t*>(address));
}

std::size_t smallestSize() {
    return ShmDefine::kSegmentHeaderBytes + ShmDefine::SegmentManager::get_min_size();
}

} // namespace

__attribute__((weak)) void segmentMakingStep(SegmentMakingStep) {}

SegmentMapping::SegmentMapping(const std::string& objectName, std::size_t size, gid_t group,
                               std::uint32_t layout, const SegmentUsers& users,
                               const Builder& build)
    : objectName_(objectName), path_("/dev/shm/" + objectName), layout_(layout) {
    if (size < smallestSize())
        refuse("shm.start_size " + std::to_string(size) + " is too small for the shared segment " +
               path_ + ": give it at least " + std::to_string(smallestSize()) + " bytes");
    const std::string name = "/" + objectName;
    const auto deadline = Clock::now() + kSegmentMakerWait;
    for (;;) {
        // Looked at before joining its users: a process that joined would look to the next one
        // like a process that maps it.
        if (otherLayoutUnder(objectName_, layout_)) {
            meetOtherLayout(users, size, group, build, deadline);
            continue;
        }
        joinSegmentUsers(users, deadline);
        const int fd = shmOpenRetrying(name, O_RDWR, 0);
        if (fd >= 0) {
            const ClosedAtEnd closer{fd};
            if (mapFound(fd, group, deadline))
                return;
            // Put there meanwhile by an engine of another layout: met as such, unless it keeps
            // changing for as long as a maker is waited for.
            if (Clock::now() >= deadline)
                refuse("The shared segment " + path_ +
                       " changed from one segment layout to another for " +
                       std::to_string(kSegmentMakerWait.count()) +
                       " ms: end the processes of other versions of the module that use it");
            continue;
        }
        const int error = errno;
        if (error == ENOENT) {
            if (makeWhole(size, group, build))
                return;
            // Another process linked its segment first: that one is used, unless it is gone
            // again each time, for as long as a maker is waited for.
            if (Clock::now() >= deadline)
                refuse("The shared segment " + path_ +
                       " was put in place and removed again by other processes for " +
                       std::to_string(kSegmentMakerWait.count()) +
                       " ms: end the processes that remove it");
            continue;
        }
        if (error != EACCES || !beingMade(path_) || Clock::now() >= deadline)
            refuseUnopened(path_, group, error);
        std::this_thread::sleep_for(kPause);
    }
}

bool SegmentMapping::makeWhole(std::size_t size, gid_t group, const Builder& build) {
    const int fd = ::open("/dev/shm", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        throwSystemError("Cannot create the shared segment", path_, errno);
    const ClosedAtEnd closer{fd};
    segmentMakingStep(SegmentMakingStep::Opened);
    shareWithGroup(fd, group, "the shared segment " + path_);
    segmentMakingStep(SegmentMakingStep::Shared);
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
        throwSystemError("Cannot give its size to the shared segment", path_, errno);
    segmentMakingStep(SegmentMakingStep::Sized);
    Mapping mapping{::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), size};
    if (mapping.address == MAP_FAILED)
        throwSystemError("Cannot map the shared segment", path_, errno);
    segmentMakingStep(SegmentMakingStep::Mapped);
    build(static_cast<char*>(mapping.address) + ShmDefine::kSegmentHeaderBytes,
          size - ShmDefine::kSegmentHeaderBytes);
    stateWord(mapping.address)
        .store(ShmDefine::builtWithLayout(layout_), std::memory_order_release);
    segmentMakingStep(SegmentMakingStep::Built);
    if (linkIntoPlace(fd, path_) != 0) {
        if (errno == EEXIST)
            return false;
        throwSystemError("Cannot put the shared segment in place as", path_, errno);
    }
    segmentMakingStep(SegmentMakingStep::Linked);
    made_ = true;
    address_ = std::exchange(mapping.address, MAP_FAILED);
    size_ = size;
    return true;
}

bool SegmentMapping::mapFound(int fd, gid_t group, Clock::time_point deadline) {
    const struct stat status = sizedStatus(fd, path_, deadline);
    if (otherLayoutWord(fd, layout_))
        return false;
    checkShared(fd, status, group, path_);
    if (static_cast<std::size_t>(status.st_size) < smallestSize())
        refuse("The shared segment " + path_ + " " + ownerOf(status) + " is broken (" +
               std::to_string(status.st_size) + " bytes): " + removeOrRename(path_));
    const auto size = static_cast<std::size_t>(status.st_size);
    Mapping mapping{::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), size};
    if (mapping.address == MAP_FAILED)
        throwSystemError("Cannot map the shared segment", path_, errno);
    address_ = mapping.address;
    size_ = size;
    if (waitUntilBuilt(deadline) != ShmDefine::builtWithLayout(layout_)) {
        address_ = nullptr; // an earlier engine's maker built it in place meanwhile
        return false;
    }
    mapping.address = MAP_FAILED;
    return true;
}

SegmentMapping::~SegmentMapping() {
    ::munmap(address_, size_);
}

void* SegmentMapping::contents() const {
    return static_cast<char*>(address_) + ShmDefine::kSegmentHeaderBytes;
}

std::uint32_t SegmentMapping::waitUntilBuilt(Clock::time_point deadline) const {
    for (;;) {
        const std::uint32_t state = stateWord(address_).load(std::memory_order_acquire);
        switch (ShmDefine::segmentWord(state)) {
        case ShmDefine::SegmentWord::BuiltWith:
        case ShmDefine::SegmentWord::BuiltBefore:
        case ShmDefine::SegmentWord::SetAside:
            return state;
        case ShmDefine::SegmentWord::Broken:
            refuse("The shared segment " + path_ +
                   " is marked broken by the process that made it: " + removeOrRename(path_));
        case ShmDefine::SegmentWord::BeingMade:
            break;
        }
        if (Clock::now() >= deadline)
            refuse("The shared segment " + path_ +
                   " was left unfinished by the process that made it: " + removeOrRename(path_));
        std::this_thread::sleep_for(kPause);
    }
}

void SegmentMapping::meetOtherLayout(const SegmentUsers& users, std::size_t size, gid_t group,
                                     const Builder& build, Clock::time_point deadline) {
    leaveSegmentUsers(users);
    switch (takeSegmentUsersAlone(users)) {
    case OtherUsers::Changing: // until the process that holds it alone has done
        joinSegmentUsers(users, deadline);
        leaveSegmentUsers(users);
        return;
    case OtherUsers::Mapping:
        break;
    case OtherUsers::None: {
        const std::unique_ptr<const SegmentUsers, void (*)(const SegmentUsers*)> leave(
            &users, [](const SegmentUsers* held) { leaveSegmentUsers(*held); });
        const int fd = shmOpenRetrying("/" + objectName_, O_RDWR, 0);
        if (fd < 0 && errno == ENOENT)
            return;
        if (fd < 0)
            refuseUnopened(path_, group, errno);
        const ClosedAtEnd closer{fd};
        const auto state = otherLayoutWord(fd, layout_);
        if (!state)
            return;
        LOG4CPLUS_WARN(engineLogger("segment"), "Setting aside the shared segment "
                                                    << path_ << ", which no process maps: "
                                                    << otherLayoutText(fd, *state, layout_));
        if (::shm_unlink(("/" + objectName_).c_str()) == 0)
            return;
        if (errno != EPERM && errno != EACCES)
            throwSystemError("Cannot remove the shared segment", path_, errno);
        rebuildInPlace(fd, size, group, build);
        return;
    }
    }
    // Processes map it: a segment of another layout is refused as it is; one being set aside by
    // a process that died meanwhile is set aside by the next one, once they have looked at it.
    const int fd = shmOpenRetrying("/" + objectName_, O_RDONLY, 0);
    if (fd < 0)
        return;
    const ClosedAtEnd closer{fd};
    const auto state = otherLayoutWord(fd, layout_);
    if (!state)
        return;
    if (ShmDefine::segmentWord(*state) != ShmDefine::SegmentWord::SetAside)
        refuseOtherLayoutInUse(path_, fd, *state, layout_, lockHolders(users.fd));
    if (Clock::now() >= deadline)
        refuse("The shared segment " + path_ + " was left half set aside, and " +
               lockHolders(users.fd) + " hold its users lock " + users.path +
               " without mapping it: end those processes");
    std::this_thread::sleep_for(kPause);
}

void SegmentMapping::rebuildInPlace(int fd, std::size_t size, gid_t group, const Builder& build) {
    struct stat status;
    if (::fstat(fd, &status) != 0)
        throwSystemError("Cannot look at the shared segment", path_, errno);
    checkShared(fd, status, group, path_);
    {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const Mapping word{::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), page};
        if (word.address == MAP_FAILED)
            throwSystemError("Cannot map the shared segment", path_, errno);
        stateWord(word.address).store(ShmDefine::kSegmentSetAside, std::memory_order_release);
    }
    segmentMakingStep(SegmentMakingStep::SetAside);
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
        throwSystemError("Cannot give its size to the shared segment", path_, errno);
    // Everything after the word is built on zeros, as in a new object.
    const off_t word = sizeof(std::uint32_t);
    const bool zeroed = ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, word,
                                    static_cast<off_t>(size) - word) == 0;
    const Mapping mapping{::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), size};
    if (mapping.address == MAP_FAILED)
        throwSystemError("Cannot map the shared segment", path_, errno);
    if (!zeroed)
        std::memset(static_cast<char*>(mapping.address) + word, 0, size - word);
    char* const contents = static_cast<char*>(mapping.address) + ShmDefine::kSegmentHeaderBytes;
    build(contents, size - ShmDefine::kSegmentHeaderBytes);
    stateWord(mapping.address)
        .store(ShmDefine::builtWithLayout(layout_), std::memory_order_release);
    segmentMakingStep(SegmentMakingStep::Built);
}
