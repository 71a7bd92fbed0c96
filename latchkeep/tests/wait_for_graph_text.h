#pragma once
// The wait-for graph as text, a line per vertex and per edge: what tests compare before and after
// a change.

#include "lm_lib/deadlock_detector/deadlock_detector.h"

#include <sstream>
#include <string>

inline std::string waitForGraphText(DeadlockDetector& detector) {
    std::ostringstream text;
    for (const std::string& vertex : detector.vertexNames())
        text << "vertex " << vertex << "\n";
    for (const auto& edge : detector.edges()) {
        text << "edge " << edge.from << " -> " << edge.to << " " << edge.lockType << " x"
             << edge.count;
        for (const std::string& client : edge.clients)
            text << " by " << client;
        text << "\n";
    }
    return text.str();
}
