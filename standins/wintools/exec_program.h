// Stand-ins that hand their work to a program of the system: the first one found of a list is
// executed in place of the stand-in, with the given arguments.
#pragma once

#include <string>
#include <vector>

namespace wintools {

// Never returns when a program could be executed; otherwise prints why and returns 1.
int execFirstFound(const std::vector<std::string>& programs,
                   const std::vector<std::string>& arguments);

} // namespace wintools
