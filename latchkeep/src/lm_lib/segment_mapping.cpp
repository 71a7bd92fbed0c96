#include "lm_lib/segment_mapping.h"

#include "lm_lib/file_lock.h"
#include "lm_lib/lock_files.h"

#include "platform/own_files.h"

#include <boost/interprocess/exceptions.hpp>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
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
                               const Builder& build)
    : path_("/dev/shm/" + objectName) {
    if (size < smallestSize())
        refuse("shm.start_size " + std::to_string(size) + " is too small for the shared segment " +
               path_ + ": give it at least " + std::to_string(smallestSize()) + " bytes");
    const std::string name = "/" + objectName;
    const auto deadline = Clock::now() + kSegmentMakerWait;
    for (;;) {
        const int fd = shmOpenRetrying(name, O_RDWR, 0);
        if (fd >= 0) {
            const std::unique_ptr<const int, void (*)(const int*)> closer(
                &fd, [](const int* open) { ::close(*open); });
            mapFound(fd, group, deadline);
            return;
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
    const std::unique_ptr<const int, void (*)(const int*)> closer(
        &fd, [](const int* open) { ::close(*open); });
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
    stateWord(mapping.address).store(ShmDefine::kSegmentBuilt, std::memory_order_release);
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

void SegmentMapping::mapFound(int fd, gid_t group, Clock::time_point deadline) {
    const struct stat status = sizedStatus(fd, path_, deadline);
    checkShared(fd, status, group, path_);
    if (static_cast<std::size_t>(status.st_size) < smallestSize())
        refuse("The shared segment " + path_ + " " + ownerOf(status) + " is broken (" +
               std::to_string(status.st_size) + " bytes): " + removeOrRename(path_));
    const auto size = static_cast<std::size_t>(status.st_size);
    void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED)
        throwSystemError("Cannot map the shared segment", path_, errno);
    address_ = address;
    size_ = size;
    try {
        waitUntilBuilt(deadline);
    } catch (const boost::interprocess::interprocess_exception&) {
        ::munmap(address_, size_);
        throw;
    }
}

SegmentMapping::~SegmentMapping() {
    ::munmap(address_, size_);
}

void* SegmentMapping::contents() const {
    return static_cast<char*>(address_) + ShmDefine::kSegmentHeaderBytes;
}

void SegmentMapping::waitUntilBuilt(Clock::time_point deadline) const {
    for (;;) {
        const std::uint32_t state = stateWord(address_).load(std::memory_order_acquire);
        if (state == ShmDefine::kSegmentBuilt)
            return;
        if (state != ShmDefine::kSegmentUnbuilt && state != ShmDefine::kSegmentBuilding)
            refuse("The shared segment " + path_ +
                   " is marked broken by the process that made it: " + removeOrRename(path_));
        if (Clock::now() >= deadline)
            refuse("The shared segment " + path_ +
                   " was left unfinished by the process that made it: " + removeOrRename(path_));
        std::this_thread::sleep_for(kPause);
    }
}
