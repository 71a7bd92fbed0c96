#pragma once
// The keeper of a round's segment, for the check of memory: a process that makes the segment
// before any other of the round and maps it until all have ended, so that the segment outlives
// the round, and then tells whether the round lost bytes of it or left a victim's name held.
#include "php_process.h"

#include <optional>
#include <string>
#include <vector>

class SegmentKeeper {
public:
    // `releaseVictims`: the numbers of the round's release victims, whose names it tries too.
    SegmentKeeper(const Options& options, bool wwwData, const std::string& segment,
                  const std::vector<int>& releaseVictims);

    // Waits until its client is made and the bytes in use settled: what went wrong, or nothing.
    std::optional<std::string> start();

    // What it found once every other process of the round has ended, at most by `until`: it
    // waits until the sweep of ended clients is due, has a fresh client lock every name the
    // victims held, and settles the bytes in use again.
    struct Findings {
        std::vector<std::string> failures;
        long bytesLost = 0; // the settled bytes in use after the round less those at its start
        int namesRefused = 0;
    };
    Findings finish(Clock::time_point until);

private:
    Companion process_;
    long bytesAtStart_ = -1;
};
