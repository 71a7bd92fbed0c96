#pragma once
// The table in which the helper's "stress" workers count, per resource and type, the processes
// that hold a stress resource: a worker that finds a conflicting mode counted before it counts
// its own has seen two conflicting holders at once.

#include "lm_lib/lock_types.h"
#include "lm_lib/shm_define.h"

#include <atomic>

struct StressWitness {
    static constexpr int kResources = 3;
    static constexpr const char* kObjectName = "StressWitness";
    std::atomic<int> holders[kResources][kMultiLockTypeCount];
};

// A table of zeros in the segment, for the workers to find.
inline StressWitness* placeStressWitness(ShmDefine::Segment& segment) {
    auto* witness = segment.construct<StressWitness>(StressWitness::kObjectName)();
    for (auto& resource : witness->holders) {
        for (auto& count : resource)
            count = 0;
    }
    return witness;
}
