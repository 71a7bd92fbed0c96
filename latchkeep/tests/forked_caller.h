#pragma once
// What the tests of a call that fails half-way (a process killed inside it, room refused inside
// it) share: the call made by a forked process on the word of the test, a client of an ended
// process left holding names, a client whose registration sweeps such clients, and the memory the
// segment holds once the wait-for graph is settled.

#include "engine_environment.h"

#include "lm_lib/interfaces.h"
#include "lm_lib/shm_define.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Forks a process that runs `prepare`, reports, waits for the word and ends with what `call`
// gives. The test runs `onPrepared` before the word and `onGo` after it. The status of the forked
// process: its exit code, or 128 + the signal that ended it; one still there after a minute is
// ended with SIGABRT, and the test fails.
int runForkedCall(const std::function<void()>& prepare, const std::function<int()>& call,
                  const std::function<void()>& onPrepared, const std::function<void()>& onGo);

// A helper process that holds `names` names "many/<n>" with free memory between them (it locked
// as many more and let every other one go), until its input ends; the test fails unless it held
// them all.
std::unique_ptr<HelperProcess> holdNamesWithGaps(int names);

// A client whose registration sweeps the clients of ended processes.
LatchKeepClientPtr sweepingClient();

// The token of a client of another process that ended (by SIGKILL) holding `names` names, one
// query, unswept.
std::string leaveDeadHolder(int names);

// The memory in use once the wait-for graph holds no vertex that a clear would remove: with
// thousands of names, a clear removes only what half the journal's room takes.
std::uint32_t settledMemoryInUse(LatchKeepClientInterface& client, ShmDefine::Segment& segment);
