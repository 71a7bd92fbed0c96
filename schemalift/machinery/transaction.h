// Work that changes several rows as one unit.
#pragma once

#include "database/kdx_database.h"

#include <functional>

// Runs work inside a transaction on db's connection and commits it; when the work throws, rolls
// back and lets the same exception go on.
void runInTransaction(KDXDatabase& db, const std::function<void()>& work);
