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
//
// Its first word says which layout it has (lm_lib/segment_state.h). A segment of another layout,
// earlier or later, is looked at only through that word and its users lock, before this process
// joins its users, and never mapped: one that processes map is refused at once, naming both
// layouts and what the administrator does, with nothing of it changed; one that nobody maps is set
// aside under the users lock held alone (removed, or where this user may not remove it, given this
// layout's contents in place) and the process goes on. Earlier engines take this engine's word for
// "broken" and refuse its segment before they read anything else of it.

#include "lm_lib/segment_users.h"
#include "lm_lib/shm_define.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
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
    SetAside, // a segment of another layout that nobody maps is marked set aside, not yet rebuilt
};
// A test aid: the engine's definition does nothing; a test program defines its own (a strong
// definition replaces the engine's weak one at link time) to end the maker at a chosen step.
void segmentMakingStep(SegmentMakingStep step);

class SegmentMapping {
public:
    // Builds the contents of a segment this process makes, before anyone else can open it.
    using Builder = std::function<void(void* contents, std::size_t size)>;

    // Opens the object of that name, or makes it with `size` bytes, the segment layout `layout`
    // and `build`, and links it into place; the process joins the segment's `users` before it
    // opens it and stays joined (the caller leaves them after the mapping has gone). Throws
    // boost::interprocess::interprocess_exception naming it and saying what to do.
    SegmentMapping(const std::string& objectName, std::size_t size, gid_t group,
                   std::uint32_t layout, const SegmentUsers& users, const Builder& build);
    ~SegmentMapping();
    SegmentMapping(const SegmentMapping&) = delete;
    SegmentMapping& operator=(const SegmentMapping&) = delete;

    // Whether this process made the object.
    bool made() const { return made_; }

    void* contents() const;
    std::size_t contentsSize() const { return size_ - ShmDefine::kSegmentHeaderBytes; }

private:
    using Deadline = std::chrono::steady_clock::time_point;

    // Makes, builds and links the object; false when another process linked one first.
    bool makeWhole(std::size_t size, gid_t group, const Builder& build);
    // Maps the object found open as fd, once an earlier engine's maker has finished it; false,
    // with nothing mapped, when it is a segment of another layout.
    bool mapFound(int fd, gid_t group, Deadline deadline);
    // The word of the mapped segment once its maker has built it.
    std::uint32_t waitUntilBuilt(Deadline deadline) const;
    // Meets the segment of another layout under the name, without joining its users: refuses it
    // when processes map it, sets it aside when nobody does, waits (until the deadline) while
    // another process sets it aside; returns when the name is to be looked at again.
    void meetOtherLayout(const SegmentUsers& users, std::size_t size, gid_t group,
                         const Builder& build, Deadline deadline);
    // Gives the segment of another layout open as fd, which this user may not remove and nobody
    // maps, this layout's contents in place.
    void rebuildInPlace(int fd, std::size_t size, gid_t group, const Builder& build);

    std::string objectName_;
    std::string path_;
    std::uint32_t layout_;
    bool made_ = false;
    void* address_ = nullptr;
    std::size_t size_ = 0;
};
