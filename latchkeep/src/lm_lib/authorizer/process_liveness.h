#pragma once
// Whether the process behind a client id still runs. A process is known by its id and its
// start time (clock ticks after boot, /proc/<pid>/stat): a process id taken over by a new
// process is not the old holder, and a zombie is dead.

#include <cstdint>

// The start time of a running process; 0 when it does not run or cannot be read.
std::uint64_t processStartTime(int pid);

// True when `pid` runs and is not a zombie, and, when `startTime` is not 0, was started at
// that time. Ids of 0 and below are dead.
bool isProcessAlive(int pid, std::uint64_t startTime);
