#pragma once
// A test aid: the places inside the engine's critical sections where a crash test ends the
// process, each reported to engineKillPoint when it is passed, while the section's change is
// half made. The engine's definition does nothing; a test program or the crash-test module
// defines its own (a strong definition replaces the engine's weak one at link time).

enum class EngineKillPoint {
    Allocation,          // a block is being taken from the segment's free memory
    Release,             // a block is being given back to it
    ContainerInsert,     // a resource's record is being added to the lock table
    ContainerErase,      // a resource's record is being removed from it
    DetectorEdge,        // an edge of the wait-for graph is being added
    SleeperRegistration, // a waiting client's sleeper is being added
    TokenRegistration,   // a client or its token is being registered
    Sweep,               // the sweep of ended clients is retiring one
    GivingBack,          // a finished change's blocks are marked, or the last of them went back
};
inline constexpr int kEngineKillPointCount = 9;

void engineKillPoint(EngineKillPoint point);
