#pragma once
// The shared-memory object of the engine's segment (/dev/shm/<name>), mapped into this process.
//
// It appears under its name only when it is whole: it is made as an unnamed file of /dev/shm,
// 0600, given the lock folder's group and 0660 on its descriptor, sized, mapped and built there,
// and only then linked to its name, which never replaces what is there. A maker that dies at any
// moment leaves nothing under the name (the kernel frees its unnamed file), so nobody waits for a
// maker that is gone; when two make it at once, the one whose link comes second uses the other's.
//
// One found is used only when that group alone shares it: one of this user's own is given the
// group and 0660; another user's must have the group and give others no access, else it is
// refused, naming its owner, group and mode (whoever may write it controls every process that
// maps it). Only an engine of an earlier version makes the object under its name and builds it
// there: such a maker is waited for kSegmentMakerWait at most, and what is then still empty or
// unbuilt, marked broken, or too small is refused.

#include "lm_lib/shm_define.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>

inline constexpr std::chrono::milliseconds kSegmentMakerWait(5000);

// The moments of making a segment, each reported to segmentMakingStep as it is reached.
enum class SegmentMakingStep {
    Opened,   // the unnamed file exists
    Shared,   // it has the lock folder's group and 0660
    Sized,    // it has its size
    Mapped,   // it is mapped
    Building, // its contents are partly built (reported by the builder)
    Built,    // its contents are built and marked so
    Linked,   // it is under its name
};
// A test aid: the engine's definition does nothing; a test program defines its own (a strong
// definition replaces the engine's weak one at link time) to end the maker at a chosen step.
void segmentMakingStep(SegmentMakingStep step);

class SegmentMapping {
public:
    // Builds the contents of a segment this process makes, before anyone else can open it.
    using Builder = std::function<void(void* contents, std::size_t size)>;

    // Opens the object of that name, or makes it with `size` bytes and `build` and links it into
    // place. Throws boost::interprocess::interprocess_exception naming it and saying what to do.
    SegmentMapping(const std::string& objectName, std::size_t size, gid_t group,
                   const Builder& build);
    ~SegmentMapping();
    SegmentMapping(const SegmentMapping&) = delete;
    SegmentMapping& operator=(const SegmentMapping&) = delete;

    // Whether this process made the object.
    bool made() const { return made_; }

    void* contents() const;
    std::size_t contentsSize() const { return size_ - ShmDefine::kSegmentHeaderBytes; }

private:
    // Makes, builds and links the object; false when another process linked one first.
    bool makeWhole(std::size_t size, gid_t group, const Builder& build);
    // Maps the object found open as fd, once an earlier engine's maker has finished it.
    void mapFound(int fd, gid_t group, std::chrono::steady_clock::time_point deadline);
    void waitUntilBuilt(std::chrono::steady_clock::time_point deadline) const;

    std::string path_;
    bool made_ = false;
    void* address_ = nullptr;
    std::size_t size_ = 0;
};
