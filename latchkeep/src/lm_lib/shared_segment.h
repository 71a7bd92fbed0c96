#pragma once
// One process's mapping of the machine's shared segment.
//
// Lifetime: every mapping holds a shared flock on "<segment>.users" in the lock folder,
// taken before the segment is opened and released after it is unmapped. The segment is
// removed only by whoever then gets that lock exclusively without waiting: the last mapping
// of the machine when it closes, or clearSharedMemory when nobody maps it. A live segment
// is never unlinked, so all processes always share one lock table.

#include "lm_lib/segment_mapping.h"
#include "lm_lib/shm_define.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

inline constexpr const char* kDefaultSegmentName = "Global\\SharedLatchKeepStorage_v2";
inline constexpr std::uint32_t kDefaultSegmentSize = 8388608;

// Raised with every incompatible change of what the engine keeps in the segment. A segment of
// another layout under the name is met as SegmentMapping says, never read as this one's.
inline constexpr std::uint32_t kSegmentLayoutVersion = 10;

class SharedSegment {
public:
    // Opens the segment named `name` (a configured name such as "Global\X"), or creates it
    // with `size` bytes, shared by the lock folder's group (see SegmentMapping). An existing
    // segment keeps its own size. Throws boost::interprocess::interprocess_exception when it
    // cannot be opened or created, is not shared by that group alone, or was made by an engine
    // with another layout. A segment this process makes gets its named objects from `populate`
    // before anyone else can open it, so that no later process changes the index of named
    // objects.
    using Populate = std::function<void(ShmDefine::Segment&)>;
    SharedSegment(const std::string& name, std::size_t size, const Populate& populate = {});
    ~SharedSegment();
    SharedSegment(const SharedSegment&) = delete;
    SharedSegment& operator=(const SharedSegment&) = delete;

    ShmDefine::Segment& segment() { return *segment_; }
    // Segment size minus the memory algorithm's free bytes.
    std::uint32_t usedBytes() const;
    const std::string& objectName() const { return objectName_; }

private:
    // Unmaps, leaves the users and removes the segment when nobody else maps it.
    void unmapAndLeave();

    std::string objectName_;
    int usersFd_;
    pid_t owner_; // a forked child shares the users lock with its parent and must not drop it
    std::unique_ptr<SegmentMapping> mapping_;
    std::unique_ptr<ShmDefine::Segment> segment_;
};

// The POSIX shared-memory object name of a configured segment name: the "Global\" or
// "Local\" prefix dropped, every other '\' and '/' replaced by '_'.
std::string segmentObjectName(const std::string& configuredName);

// Removes the segment when no process maps it; true when it was removed (or absent).
// Never throws.
bool removeSegmentIfUnused(const std::string& configuredName);
