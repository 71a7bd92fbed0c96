#include "lm_lib/engine_kill_point.h"

// Weak: a crash test's own definition wins at link time.
__attribute__((weak)) void engineKillPoint(EngineKillPoint) {}
