#pragma once
// The segment has a fixed size: an allocation that fails is not final while the clients of
// ended processes still occupy it.

#include <boost/interprocess/exceptions.hpp>

#include <functional>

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
