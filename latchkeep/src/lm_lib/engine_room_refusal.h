#pragma once
// A test aid: before the engine takes room of the segment (a block of its free memory, or a record
// of its undo journal), it asks the refusal a fault-injection test set whether to refuse it there,
// so that a test can run out of room at every place and pass of a call. None is set but by such a
// test, and then the engine asks nothing.

enum class EngineRoom {
    Memory,  // a block of the segment's free memory
    Journal, // a record of the undo journal
};

using EngineRoomRefusal = bool (*)(EngineRoom room);

// The refusal in force; null (the default) refuses nothing.
extern EngineRoomRefusal engineRoomRefusal;

inline bool engineRefusesRoom(EngineRoom room) {
    return engineRoomRefusal != nullptr && engineRoomRefusal(room);
}
