#pragma once
// The shared-memory object of the engine's segment (/dev/shm/<name>), mapped into this process.
//
// It is made exclusively, 0600, and given the lock folder's group and 0660 on its descriptor
// before it has a size, so no user outside the group ever opens it. One found is used only when
// that group alone shares it: one of this user's own is given the group and 0660; another user's
// must have the group and give others no access, else it is refused, naming its owner, group and
// mode (whoever may write it controls every process that maps it). Its maker is waited for
// kSegmentMakerWait at most; what is then still empty or unbuilt, marked broken, or too small is
// refused.

#include "lm_lib/shm_define.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <sys/types.h>

inline constexpr std::chrono::milliseconds kSegmentMakerWait(5000);

class SegmentMapping {
public:
    // Opens the object of that name, or makes it with `size` bytes. Throws
    // boost::interprocess::interprocess_exception naming it and saying what to do.
    SegmentMapping(const std::string& objectName, std::size_t size, gid_t group);
    // Unmaps; a segment this process made and did not mark built is marked broken first.
    ~SegmentMapping();
    SegmentMapping(const SegmentMapping&) = delete;
    SegmentMapping& operator=(const SegmentMapping&) = delete;

    // Whether this process made the object: it then builds the contents and marks them built.
    bool made() const { return made_; }
    void markBuilt();

    void* contents() const;
    std::size_t contentsSize() const { return size_ - ShmDefine::kSegmentHeaderBytes; }

private:
    void waitUntilBuilt(std::chrono::steady_clock::time_point deadline) const;

    std::string path_;
    bool made_ = false;
    bool built_ = false;
    void* address_ = nullptr;
    std::size_t size_ = 0;
};
