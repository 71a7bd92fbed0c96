// The engine's test aid in a module built for the crash tests (latchkeep_killable.so): a process
// making the shared segment ends itself with SIGKILL, as the OOM killer or a web server's time
// limit ends a worker, right after the step that LATCHKEEP_TEST_KILL_AT_STEP names (its number in
// SegmentMakingStep). Without the variable it does nothing.
#include "lm_lib/segment_mapping.h"

#include <csignal>
#include <cstdlib>

void segmentMakingStep(SegmentMakingStep step) {
    const char* at = std::getenv("LATCHKEEP_TEST_KILL_AT_STEP");
    if (at != nullptr && *at != '\0' && std::atoi(at) == static_cast<int>(step))
        std::raise(SIGKILL);
}
