#include "lm_lib/engine_room_refusal.h"

// Weak: a fault-injection test's own definition wins at link time.
__attribute__((weak)) bool engineRefusesRoom(EngineRoom) {
    return false;
}
