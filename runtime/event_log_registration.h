// The program's event source under the product's own event log "Tovix". Registration is
// serialised across the machine by a named mutex.
#pragma once

#include "platform/win_types.h"

#include <string>

// Makes sure the custom log and the source's key exist with their values, then registers the
// source; null when the system refuses. Registry and mutex failures raise (a missing
// TovixService value in the configuration key: VFileNotFoundException, nothing registered).
HANDLE registerEventSource(const std::wstring& sourceName);

// Creates the custom log's key with MaxSize 8 MB and Retention 0 when it does not exist; an
// existing key is left as it is.
void ensureCustomEventLog(const std::wstring& logName);
