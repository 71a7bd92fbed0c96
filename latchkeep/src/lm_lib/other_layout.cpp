/*
 * Tells, from the first word of a shared-memory segment, whether the segment belongs to another
 * layout than this engine's, and turns that word into text. otherLayoutUnder opens the object
 * read-only and passes it to otherLayoutWord. otherLayoutText and refuseOtherLayoutInUse take a
 * word found this way. When the word says the segment was built before, they read its layout from
 * the segment's record. refuseOtherLayoutInUse always ends by throwing.
 */
#include "lm_lib/other_layout.h"

#include "lm_lib/layout_record.h"
#include "lm_lib/segment_state.h"

#include <boost/interprocess/exceptions.hpp>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using ShmDefine::SegmentWord;

// The layout of a segment of another layout, when its word or its record tells it.
std::optional<std::uint32_t> layoutOf(int fd, std::uint32_t state) {
    // A BuiltBefore word holds no layout itself, so the layout comes from the segment's record;
    // any other word gives its layout directly.
    if (ShmDefine::segmentWord(state) == SegmentWord::BuiltBefore)
        return recordedLayout(fd);
    return ShmDefine::builtLayout(state);
}

// Whether the layout found is a later one than this engine's.
bool later(const std::optional<std::uint32_t>& found, std::uint32_t layout) {
    // A layout that cannot be found counts as earlier, never later.
    return found && *found > layout;
}

std::string describe(const std::optional<std::uint32_t>& found, std::uint32_t layout) {
    const std::string layoutFound = found ? "segment layout " + std::to_string(*found)
                                          : "a segment layout before " + std::to_string(layout);
    return layoutFound + ", made by the lock engine of " +
           (later(found, layout) ? "a later" : "an earlier") + " version of the module";
}

// The first few of the holders ("process 1, process 2, ..."), and how many more there are.
std::string firstFew(const std::string& holders) {
    constexpr int kNamed = 5;
    // Keeps five holders. For "a, b, c, d, e, f, g", end stops at the ", " before f; two commas
    // follow, giving "a, b, c, d, e and 2 more". With five or fewer holders, end reaches npos and
    // the whole text is returned.
    std::size_t end = holders.find(", ");
    for (int named = 1; named < kNamed && end != std::string::npos; ++named)
        end = holders.find(", ", end + 2);
    if (end == std::string::npos)
        return holders;
    const auto more =
        std::count(holders.begin() + static_cast<std::ptrdiff_t>(end), holders.end(), ',');
    return holders.substr(0, end) + " and " + std::to_string(more) + " more";
}

} // namespace

std::optional<std::uint32_t> otherLayoutWord(int fd, std::uint32_t layout) {
    std::uint32_t state;
    ssize_t got;
    do {
        // The read is retried when a signal interrupts it; a short read, as from an object under
        // four bytes, gives none.
        got = ::pread(fd, &state, sizeof state, 0);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof state))
        return std::nullopt;
    switch (ShmDefine::segmentWord(state)) {
    case SegmentWord::BuiltBefore:
    case SegmentWord::SetAside:
        return state;
    case SegmentWord::BuiltWith:
        // A BuiltWith word that matches this engine's own layout marks this layout's segment, so
        // it is not another.
        return state == ShmDefine::builtWithLayout(layout) ? std::nullopt
                                                           : std::optional<std::uint32_t>(state);
    case SegmentWord::BeingMade:
    case SegmentWord::Broken:
        break;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> otherLayoutUnder(const std::string& objectName, std::uint32_t layout) {
    int fd;
    do {
        fd = ::shm_open(("/" + objectName).c_str(), O_RDONLY | O_CLOEXEC, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;
    const auto state = otherLayoutWord(fd, layout);
    ::close(fd);
    return state;
}

std::string otherLayoutText(int fd, std::uint32_t state, std::uint32_t layout) {
    // A set-aside word has no layout to describe.
    if (ShmDefine::segmentWord(state) == SegmentWord::SetAside)
        return "left half set aside by a process that ended";
    return describe(layoutOf(fd, state), layout);
}

void refuseOtherLayoutInUse(const std::string& path, int fd, std::uint32_t state,
                            std::uint32_t layout, const std::string& holders) {
    const auto found = layoutOf(fd, state);
    const std::string text =
        "The shared segment " + path + " has " + describe(found, layout) +
        ", and processes of that version use it" +
        (holders.empty() ? "" : " (" + firstFew(holders) + ")") +
        "; this module's lock engine has segment layout " + std::to_string(layout) +
        " and neither uses nor changes it. Reload the php-fpm pools and end the PHP scripts that "
        "loaded the " +
        (later(found, layout) ? "later" : "earlier") +
        " module: the first process of this module after them sets the segment aside and goes on";
    throw boost::interprocess::interprocess_exception(text.c_str());
}
