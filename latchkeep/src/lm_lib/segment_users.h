#pragma once
// The users lock of a segment, "<segment>.users" in the lock folder. Every process that maps the
// segment holds it shared from before it opens the segment until it has unmapped it, whatever the
// layout of its engine (those of layout 4 and 5 did so too). A process holds it alone only when it
// gets it at once, to remove the segment or to set aside one of another layout: so no segment is
// removed or changed that a process maps, and "nobody else holds it" means "nobody maps it".

#include <chrono>
#include <string>

struct SegmentUsers {
    int fd;           // the lock file, open for this process's own flock
    std::string path; // for messages
};

// Joins the users (the shared lock), waiting while another process holds the lock alone, until
// `deadline` at most. Throws boost::interprocess::interprocess_exception naming the lock and its
// holder when the wait runs out.
void joinSegmentUsers(const SegmentUsers& users, std::chrono::steady_clock::time_point deadline);

// Leaves the users (whichever lock this process holds).
void leaveSegmentUsers(const SegmentUsers& users);

// Who else holds the lock, asked without waiting by a process that holds none of it.
enum class OtherUsers {
    None,     // nobody: this process now holds it alone, until it leaves
    Mapping,  // processes hold it shared: they map the segment
    Changing, // a process holds it alone
};
OtherUsers takeSegmentUsersAlone(const SegmentUsers& users);
