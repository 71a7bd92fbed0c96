#pragma once
// What a test compares of a segment before and after a change that must leave it as it was: its
// resources and holders, its clients, its waiters and sleepers and the wait-for graph, as text.

#include "lm_lib/interfaces.h"
#include "lm_lib/shm_define.h"

#include <string>

// Everything the segment holds: its resources with their holders, the registered clients and
// whether each one's token takes its spin word, and (unless told not to) the waiters, the number
// of sleepers and the wait-for graph (empty unless the detector is on).
std::string describe(LatchKeepClientInterface& client, ShmDefine::Segment& segment,
                     bool withWaits = true);

// The first line in which two descriptions differ; a table of thousands of names would not read
// in full.
std::string firstDifference(const std::string& before, const std::string& after);

// Fills the segment's free memory with a pattern: a table that an undone change left in memory
// it had given back reads as garbage afterwards, instead of as it was.
void poisonFreeMemory(ShmDefine::Segment& segment);
