// Running the outside programs the collector calls: a tool named without a folder is looked up
// in the system folder only (never through the current folder or PATH), its standard output
// and standard error are captured, and a tool that does not end within the time limit is
// stopped with everything it started.
#pragma once

#include "platform/win_types.h"
#include "runtime/vexception.h"

#include <string>

// The time a tool may take, from the configuration key's DWORD "InformerToolTimeout" (seconds;
// 600 when absent or 0).
DWORD toolTimeoutMs();

// The program file for tool: a path as given (then without ".exe"); a bare name in the system
// folder (then without ".exe"). Empty when there is none.
std::wstring findToolProgram(const std::wstring& tool);

// A tool that had to be stopped (time limit, or informer interrupted); output holds what it
// printed until then.
class ToolStoppedException : public vexception {
public:
    ToolStoppedException(std::wstring message, std::wstring output, const place& where)
        : vexception(std::move(message), where), output(std::move(output)) {}
    std::wstring output;
};

// Runs tool with arguments (a Windows command line) and returns its captured output (standard
// error included) converted from the ANSI code page; with exitCode the caller waits for its end
// and gets its code. inputFile feeds standard input (empty: the null device), outputFile takes
// the output instead of the capture (empty: captured). The start and the end of a run are
// written to the file log "util_exec" with the arguments' passwords masked. A failure raises when
// throwOnError is set; otherwise the result is empty and exitCode untouched.
std::wstring execExtUtil(const std::wstring& tool, const std::wstring& arguments, bool throwOnError,
                         DWORD* exitCode, const std::wstring& inputFile,
                         const std::wstring& outputFile, DWORD timeoutMs = 0);
