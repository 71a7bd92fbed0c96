// Ctrl-C (SIGINT) and SIGTERM during a run: the handler only records the signal and stops the
// process group of the tool that is running (kill is async-signal-safe); the run then skips its
// remaining items, masks and keeps what it collected, and ends with exit code 3. A second
// signal ends the program at once.
#pragma once

#include <sys/types.h>

namespace informer {

// Installs the handler for SIGINT and SIGTERM.
void installInterruptionHandler();

// Whether a signal arrived; 0 or the signal.
int interruptionSignal();

// The process group of the tool being run (0: none). A signal that arrived before the group
// was named stops it here.
void setRunningToolGroup(pid_t group);

} // namespace informer
