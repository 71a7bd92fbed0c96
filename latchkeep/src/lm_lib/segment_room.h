#pragma once
// The segment has a fixed size: an allocation that fails is not final while the clients of
// ended processes still occupy it; one that stays refused is reported naming the segment.

#include "lm_lib/exceptions.h"

#include <boost/interprocess/exceptions.hpp>

#include <functional>
#include <string>
#include <sys/stat.h>

// Runs `operation`; when it finds the segment full and `makeRoom` is given, runs `makeRoom`
// and then `operation` once more, whose failure reaches the caller. `operation` must leave
// nothing behind when it fails and run with no engine lock held, so that `makeRoom` may take
// any of them.
template <typename Operation>
auto retryWhenSegmentFull(const std::function<void()>& makeRoom, Operation&& operation)
    -> decltype(operation()) {
    if (makeRoom) {
        try {
            return operation();
        } catch (const boost::interprocess::bad_alloc&) {
            makeRoom();
        }
    }
    return operation();
}

// What a call that found the segment full tells its caller: the segment by its configured name
// (shm.name) and its object in /dev/shm, the size it was made with, and what to do.
inline std::string segmentFullMessage(const std::string& configuredName,
                                      const std::string& objectName) {
    const std::string path = "/dev/shm/" + objectName;
    struct stat status {};
    const std::string size = ::stat(path.c_str(), &status) == 0
                                 ? std::to_string(status.st_size) + " bytes"
                                 : std::string("its size");
    return "The shared memory of the locks is full: shm.name : \"" + configuredName + "\" (" +
           path + "), made with shm.start_size " + size +
           ", has no room left for this lock or client. Release the locks that are no longer "
           "needed (unlock, unlockAll), or raise shm.start_size; a new size applies once every "
           "process that maps the segment has ended";
}

// Runs `operation`; a full segment (boost::interprocess::bad_alloc) reaches the caller as a
// LatchKeepException with segmentFullMessage.
template <typename Operation>
auto reportingFullSegment(const std::string& configuredName, const std::string& objectName,
                          Operation&& operation) -> decltype(operation()) {
    try {
        return operation();
    } catch (const boost::interprocess::bad_alloc&) {
        throw LatchKeepException(segmentFullMessage(configuredName, objectName));
    }
}
