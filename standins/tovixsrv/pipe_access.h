// Who may reach tovixsrv's pipe: its folder must be private to the server's user, and only that
// user and root are served.
#pragma once

#include "sysint/con_pipe.h"

#include <string>

namespace tovixsrv {

// Raises unless folder is a folder of this user with mode 0700. A folder not there yet passes
// when mayBeMissing.
void checkPipeFolder(const std::string& folder, bool mayBeMissing);

// Whether the client at the other end is this user or root; a refusal is logged.
bool peerAllowed(const Con::Pipe& pipe);

} // namespace tovixsrv
