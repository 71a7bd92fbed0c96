// Ending a child and everything it started: the process group it leads (a child started with
// CREATE_NEW_PROCESS_GROUP).
#pragma once

#include "platform/win_types.h"

namespace platform {

// Sends SIGKILL to the process group the process leads, and to the process itself; FALSE with
// the last error when neither could be signalled.
BOOL terminateProcessGroup(HANDLE process);

} // namespace platform
