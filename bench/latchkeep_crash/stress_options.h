#pragma once
// What a crash-stress run is told (crash_stress.cpp reads its options), shared by its files.
#include <string>

struct Options {
    std::string root;          // the machine run.sh prepared, with the modules and worker.php
    std::string segmentPrefix; // a round's segment is named after it and the round
    int rounds = 200;
    unsigned seed = 0;
    int boundSeconds = 20;
    int heldNames = 0;     // names another process holds through each round
    int releaseNames = 0;  // names each release victim locks and then gives back in one unlockAll
    bool detector = false; // run.sh's latchkeep.ini turns the deadlock detector on
    bool checkMemory = false; // a round also fails when it lost bytes of the segment
    bool killable = false;    // latchkeep_killable.so is there for the victims at kill points
    long segmentBytes = 0;    // shm.start_size of the segments; 0: the engine's default
};
