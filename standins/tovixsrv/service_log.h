// The lines tovixsrv writes to its standard error, each whole even when threads write at once.
#pragma once

#include <string>

namespace tovixsrv {

// "tovixsrv: " + line.
void logLine(const std::string& line);

} // namespace tovixsrv
