#include "lm_lib/shared_segment.h"

#include "lm_lib/config_store.h"
#include "lm_lib/file_lock.h"
#include "lm_lib/interfaces.h"
#include "lm_lib/layout_record.h"
#include "lm_lib/lock_files.h"

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include <cxxabi.h>

#include <cerrno>
#include <sys/file.h>
#include <unistd.h>

namespace {

namespace bip = boost::interprocess;

// The first named object of every segment: what layout the creator wrote.
struct SegmentLayout {
    std::uint32_t version = kSegmentLayoutVersion;
};

std::string usersFilePath(const std::string& objectName) {
    return lockFilePath((objectName + ".users").c_str());
}

// Takes the users file exclusively without waiting and removes the segment under it.
bool removeUnderExclusiveUse(int fd, const std::string& objectName) {
    if (!flockRetrying(fd, LOCK_EX | LOCK_NB))
        return false;
    bip::shared_memory_object::remove(objectName.c_str());
    flockRetrying(fd, LOCK_UN);
    return true;
}

} // namespace

std::string segmentObjectName(const std::string& configuredName) {
    std::string name = configuredName;
    for (const char* prefix : {"Global\\", "Local\\"}) {
        const std::string p(prefix);
        if (name.compare(0, p.size(), p) == 0) {
            name.erase(0, p.size());
            break;
        }
    }
    for (char& c : name) {
        if (c == '\\' || c == '/')
            c = '_';
    }
    return name;
}

SharedSegment::SharedSegment(const std::string& name, std::size_t size, const Populate& populate)
    : objectName_(segmentObjectName(name)), usersFd_(-1), owner_(::getpid()) {
    if (objectName_.empty())
        throw bip::interprocess_exception("The shared segment name is empty");
    const std::string usersPath = usersFilePath(objectName_);
    const gid_t group = lockFolderGroup();
    usersFd_ = openSharedLockFile(usersPath, group);
    if (usersFd_ < 0)
        throwSystemError("Cannot open lock file", usersPath, errno);
    try {
        mapping_ = std::make_unique<SegmentMapping>(
            objectName_, size, group, kSegmentLayoutVersion, SegmentUsers{usersFd_, usersPath},
            [&populate](void* contents, std::size_t bytes) {
                ShmDefine::Segment fresh(bip::create_only, contents, bytes);
                segmentMakingStep(SegmentMakingStep::Building);
                fresh.construct<SegmentLayout>(kLayoutObjectName)();
                if (populate)
                    populate(fresh);
            });
        segment_ = std::make_unique<ShmDefine::Segment>(bip::open_only, mapping_->contents(),
                                                        mapping_->contentsSize());
        const SegmentLayout* layout =
            segment_->find_or_construct<SegmentLayout>(kLayoutObjectName)();
        if (layout->version != kSegmentLayoutVersion) {
            const std::string text =
                "The shared segment " + objectName_ + " has layout version " +
                std::to_string(layout->version) + ", this engine needs " +
                std::to_string(kSegmentLayoutVersion) +
                "; stop the processes that use it or configure another shm.name";
            throw bip::interprocess_exception(text.c_str());
        }
    } catch (...) {
        unmapAndLeave(); // a segment this attempt created goes again
        throw;
    }
}

SharedSegment::~SharedSegment() {
    unmapAndLeave();
}

void SharedSegment::unmapAndLeave() {
    segment_.reset();
    mapping_.reset();
    if (owner_ != ::getpid()) {
        ::close(usersFd_); // the parent's lock stays while the parent keeps its descriptor
        return;
    }
    flockRetrying(usersFd_, LOCK_UN);
    removeUnderExclusiveUse(usersFd_, objectName_);
    ::close(usersFd_);
}

std::uint32_t SharedSegment::usedBytes() const {
    return static_cast<std::uint32_t>(segment_->get_size() - segment_->get_free_memory());
}

bool removeSegmentIfUnused(const std::string& configuredName) {
    try {
        const std::string objectName = segmentObjectName(configuredName);
        if (objectName.empty())
            return false;
        // Every mapping made the users file in the lock folder first; without that folder
        // there is nothing to go by, and the folder is not made again just to look (nor used
        // when another user could have put the users file there).
        const std::string folder = lockDirectory();
        const std::string usersPath = folder + "/" + objectName + ".users";
        const int fd = openSharedLockFile(usersPath, checkLockFolder(folder, false));
        if (fd < 0)
            return false;
        const bool removed = removeUnderExclusiveUse(fd, objectName);
        ::close(fd);
        return removed;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return false;
    }
}

void clearSharedMemory() {
    // The users file lives in the configured lock folder, which may come from latchkeep.ini:
    // a process without a client has not read it yet.
    try {
        ConfigStore::load();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return; // without the configuration the users file is unknown: remove nothing
    }
    removeSegmentIfUnused(getConfigString("shm.name", kDefaultSegmentName));
}
