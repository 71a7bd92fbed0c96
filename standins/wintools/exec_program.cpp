/*
 * Runs the first program of the list that this process may execute, replacing this process with
 * it; argument zero is the program's own path.
 */
#include "standins/wintools/exec_program.h"

#include <cstdio>
#include <unistd.h>

namespace wintools {

int execFirstFound(const std::vector<std::string>& programs,
                   const std::vector<std::string>& arguments) {
    for (const auto& program : programs) {
        if (::access(program.c_str(), X_OK) != 0)
            continue;
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
    }
    std::printf("The program %s is not installed.\n", programs.front().c_str());
    return 1;
}

} // namespace wintools
