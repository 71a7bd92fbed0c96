/*
 * Wraps flock on the segment's users lock file. Joining takes the lock shared without blocking,
 * pausing 100, 200, 400 µs and so on, capped at 5 ms, until the deadline. Leaving unlocks it.
 * Taking it alone tells the caller who else holds it.
 */
#include "lm_lib/segment_users.h"

#include "lm_lib/file_lock.h"

#include <boost/interprocess/exceptions.hpp>

#include <cerrno>
#include <sys/file.h>
#include <thread>

void joinSegmentUsers(const SegmentUsers& users, std::chrono::steady_clock::time_point deadline) {
    for (std::chrono::microseconds pause(100);;
         pause = std::min(pause * 2, decltype(pause)(5000))) {
        if (flockRetrying(users.fd, LOCK_SH | LOCK_NB))
            return;
        if (errno != EWOULDBLOCK)
            throwSystemError("Cannot lock file", users.path, errno);
        if (std::chrono::steady_clock::now() >= deadline) {
            const std::string holders = lockHolders(users.fd);
            throw boost::interprocess::interprocess_exception(
                ("The users lock " + users.path + " of the shared segment is held alone by " +
                 (holders.empty() ? std::string("another process") : holders) +
                 " for too long: end that process")
                    .c_str());
        }
        std::this_thread::sleep_for(pause);
    }
}

void leaveSegmentUsers(const SegmentUsers& users) {
    flockRetrying(users.fd, LOCK_UN);
}

OtherUsers takeSegmentUsersAlone(const SegmentUsers& users) {
    if (flockRetrying(users.fd, LOCK_EX | LOCK_NB))
        return OtherUsers::None;
    // Exclusive failed: a failing shared try means one process holds it alone; a succeeding one
    // means others share it, and that shared lock is dropped so the caller holds nothing.
    if (!flockRetrying(users.fd, LOCK_SH | LOCK_NB))
        return OtherUsers::Changing;
    leaveSegmentUsers(users);
    return OtherUsers::Mapping;
}
