/*
 * Set-ups that put an EngineCaller into a known state before a test process calls the engine. Each
 * one ends with a new client in the caller, and some also lock resources first or add a second
 * client with a fixed token, so that the caller's next call meets a record in a chosen shape.
 */
#include "engine_caller.h"

#include "local/dead_client_sweep.h"

#include <gtest/gtest.h>

#include <chrono>

void newClient(EngineCaller& caller) {
    caller.client = createLatchKeepClient();
}

void lockFresh(EngineCaller& caller) {
    caller.query = caller.client->getLockQuery({{"fresh/resource", EXCLUSIVE}}, 0);
    caller.query->lock("");
}

void lockOwn(EngineCaller& caller) {
    newClient(caller);
    const LockQueryPtr neighbour =
        caller.client->getLockQuery({{"neighbour/resource", EXCLUSIVE}}, 0);
    ASSERT_EQ(LOCKED, neighbour->lock(""));
    caller.query = caller.client->getLockQuery({{"own/resource", EXCLUSIVE}}, 0);
    ASSERT_EQ(LOCKED, caller.query->lock(""));
    // The neighbour is given back only after own/resource is locked, so the memory it frees was
    // already free when a later call on own/resource begins.
    ASSERT_EQ(UNLOCKED, neighbour->unlock());
}

void readByAnotherToken(EngineCaller& caller) {
    caller.second = createLatchKeepClient();
    // Each client's token is set before its query is made, so each query is made under that token.
    caller.second->setToken("ffffffff-ffff-4fff-bfff-ffffffffffff");
    caller.secondQuery = caller.second->getLockQuery({{"shared/resource", CONCURRENT_READ}}, 0);
    ASSERT_EQ(LOCKED, caller.secondQuery->lock(""));
    newClient(caller);
    caller.client->setToken("00000000-0000-4000-8000-000000000000");
    caller.query = caller.client->getLockQuery({{"shared/resource", CONCURRENT_READ}}, 0);
}

void readByBothTokens(EngineCaller& caller) {
    readByAnotherToken(caller);
    ASSERT_EQ(LOCKED, caller.query->lock(""));
}

void registerSweeping(EngineCaller& caller) {
    // The interval is set to zero before the client is made, so the registration newClient
    // performs runs the sweep.
    DeadClientSweep::setInterval(std::chrono::milliseconds(0));
    newClient(caller);
}
