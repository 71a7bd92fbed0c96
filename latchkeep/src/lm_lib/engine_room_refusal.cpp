/*
 * Holds the test's refusal; null until a fault-injection test sets one.
 */
#include "lm_lib/engine_room_refusal.h"

EngineRoomRefusal engineRoomRefusal = nullptr;
