#pragma once
// A test aid: before the engine takes room of the segment (a block of its free memory, or a record
// of its undo journal), it asks whether a fault-injection test refuses it there, so that a test can
// run out of room at every place and pass of a call. The engine's definition refuses nothing; a
// test program defines its own (a strong definition replaces the engine's weak one at link time).

enum class EngineRoom {
    Memory,  // a block of the segment's free memory
    Journal, // a record of the undo journal
};

bool engineRefusesRoom(EngineRoom room);
