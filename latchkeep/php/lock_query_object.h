#pragma once
// The PHP object of LockQuery: the engine's query and the client that made it.

#include "lm_lib/interfaces.h"

#include <php.h>

// Gives a new LockQuery object its query. The object keeps only a weak reference to the
// client: it refuses to run once the client is gone instead of using it.
void storeLockQuery(zend_object* object, const LockQueryPtr& query,
                    const LatchKeepClientPtr& client);
