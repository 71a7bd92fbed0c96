// The count of exceptions under way that a transaction reads at its start and end: it must be
// the one std::uncaught_exceptions() gives, in every thread and at every depth of unwinding, or
// a transaction left by an exception keeps its changes (or one that ended well loses them).

#include "lm_lib/exceptions_under_way.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Records both counts while an exception unwinds through it, `depth` exceptions deep.
struct Recorder {
    const ExceptionsUnderWay& exceptions;
    int depth;
    std::vector<std::pair<int, int>>& seen;
    ~Recorder() {
        seen.emplace_back(exceptions.count(), std::uncaught_exceptions());
        if (depth > 1) {
            try {
                Recorder inner{exceptions, depth - 1, seen};
                throw 0;
            } catch (int) {
            }
        }
    }
};

std::vector<std::pair<int, int>> countsWhileUnwinding(const ExceptionsUnderWay& exceptions) {
    std::vector<std::pair<int, int>> seen;
    seen.emplace_back(exceptions.count(), std::uncaught_exceptions());
    try {
        Recorder outer{exceptions, 3, seen};
        throw 0;
    } catch (int) {
    }
    seen.emplace_back(exceptions.count(), std::uncaught_exceptions());
    return seen;
}

TEST(ExceptionsUnderWayTest, CountsAsTheRuntimeDoesAtEveryDepthInEachThread) {
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {0, 0}};
    const ExceptionsUnderWay here;
    EXPECT_EQ(countsWhileUnwinding(here), expected);
    std::vector<std::pair<int, int>> there;
    std::thread([&] {
        const ExceptionsUnderWay own;
        there = countsWhileUnwinding(own);
    }).join();
    EXPECT_EQ(there, expected);
}

} // namespace
