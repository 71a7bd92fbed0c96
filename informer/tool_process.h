// One run of an outside program for the collector, on the system's process launch.
#pragma once

#include "platform/win_types.h"

#include <string>

namespace informer {

struct ToolProcessResult {
    std::string output; // standard output and standard error, as captured
    bool ended = false; // false: the time ran out or a signal came, and the program was stopped
    int signal = 0;     // the signal that stopped the run (SIGINT, SIGTERM), or 0
    DWORD exitCode = 0; // when ended
};

// Starts program (a native or Windows-form path) with a Windows command-line argument text,
// standard input from inputFile (empty: the null device), standard output and standard error
// into outputFile (empty: captured). Reads the output to its end and waits for the program,
// both within timeoutMs; when the time runs out the program and everything it started are
// stopped and what was read is kept. Raises when the program cannot be started.
ToolProcessResult runToolProcess(const std::wstring& program, const std::wstring& arguments,
                                 const std::wstring& inputFile, const std::wstring& outputFile,
                                 DWORD timeoutMs);

} // namespace informer
