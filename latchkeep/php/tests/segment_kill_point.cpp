// The engine's test aids in a module built for the crash tests (latchkeep_killable.so): the
// process ends itself with SIGKILL, as the OOM killer or a web server's time limit ends a worker,
// - while it makes the shared segment, right after the step that LATCHKEEP_TEST_KILL_AT_STEP names
//   (its number in SegmentMakingStep);
// - inside a critical section of the engine, at the place that LATCHKEEP_TEST_KILL_AT_POINT names
//   (a name of EngineKillPoint as it is written there, "ContainerInsert"), on the N-th pass of that
//   place while the variable names it, N from LATCHKEEP_TEST_KILL_AT_PASS (default 1). The
//   variables are read at every pass, so a script may set them (putenv) right before the call it
//   wants ended; what it did before does not count. Before the signal it writes
//   "killed at <place>, pass <N>" to the standard error, so that a test tells this end from any
//   other. With LATCHKEEP_TEST_KILL_AT_PASS=0 it ends nothing and writes "passed at <place>, pass
//   <N>" at each pass instead, so that a test learns how many passes a call makes.
// Without the variables it does nothing.
#include "lm_lib/engine_kill_point.h"
#include "lm_lib/segment_mapping.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr const char* kPointNames[] = {
    "Allocation",          "Release",           "ContainerInsert", "ContainerErase", "DetectorEdge",
    "SleeperRegistration", "TokenRegistration", "Sweep",           "GivingBack",
};
static_assert(sizeof(kPointNames) / sizeof(kPointNames[0]) == kEngineKillPointCount,
              "every place has its name");

// Passes counted while the variable named the place.
int passes[kEngineKillPointCount] = {};

} // namespace

void segmentMakingStep(SegmentMakingStep step) {
    const char* at = std::getenv("LATCHKEEP_TEST_KILL_AT_STEP");
    if (at != nullptr && *at != '\0' && std::atoi(at) == static_cast<int>(step))
        std::raise(SIGKILL);
}

void engineKillPoint(EngineKillPoint point) {
    const auto index = static_cast<int>(point);
    const char* at = std::getenv("LATCHKEEP_TEST_KILL_AT_POINT");
    if (index < 0 || index >= kEngineKillPointCount || at == nullptr ||
        std::strcmp(at, kPointNames[index]) != 0)
        return;
    const char* pass = std::getenv("LATCHKEEP_TEST_KILL_AT_PASS");
    const int wanted = pass != nullptr && *pass != '\0' ? std::atoi(pass) : 1;
    ++passes[index];
    if (wanted != 0 && passes[index] != wanted)
        return;
    char said[64];
    const int length = std::snprintf(said, sizeof said, "%s at %s, pass %d\n",
                                     wanted == 0 ? "passed" : "killed", at, passes[index]);
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, said, static_cast<std::size_t>(length));
    if (wanted != 0)
        std::raise(SIGKILL);
}
