#pragma once
// What a process that calls the engine in a test has (its client and query, a second client of
// its own, the parent's token), and the set-ups its calls start from.

#include "lm_lib/interfaces.h"

#include <string>

struct EngineCaller {
    LatchKeepClientPtr client;
    LockQueryPtr query;
    LatchKeepClientPtr second; // another token of the same process
    LockQueryPtr secondQuery;
    std::string othersToken; // the parent's
};

void newClient(EngineCaller& caller);
// Locks "fresh/resource" with the caller's client.
void lockFresh(EngineCaller& caller);
// The client's own lock, with the record of a neighbour given back right before it: a release of
// the call merges with free memory the call did not touch.
void lockOwn(EngineCaller& caller);
// A resource that another token of the process reads, and the caller's client with a token of its
// own that comes first in the record's order of holders (its query asks to read it): its entry
// goes in before the other one, and when it goes the other one moves into its place.
void readByAnotherToken(EngineCaller& caller);
// The same resource read by both tokens: an unlock of the caller leaves the other one holding.
void readByBothTokens(EngineCaller& caller);
// A registration that sweeps the clients of ended processes.
void registerSweeping(EngineCaller& caller);
