// Running the product's command-line utilities (PRODUCT_ROOT_D\admin\bin) by name: the child's
// output and error are captured together, a non-zero exit code becomes a vexception, and every
// run is logged as "Execute <path> <arguments>" and as a Start and an End line in the file log
// "util_exec". Logged arguments and output never show a password.
#pragma once

#include "sysint/vexecutil.h"

#include <string>

// Runs the utility and waits for it. output (when given) receives what the utility wrote;
// input (when given) is written to its standard input, which is then closed. Returns 0; a
// failure raises with throwOnError, else returns the utility's exit code (-1 when it did not
// run to its end).
int execTovixUtil(const std::wstring& name, const std::wstring& arguments, std::wstring* output,
                  bool throwOnError, const std::string* input, bool preferBin64);
int execTovixUtil(const std::wstring& name, const std::wstring& arguments, std::wstring* output,
                  bool throwOnError, const std::string* input);

// Starts the utility in the launcher with its output and error on one pipe, and an input pipe
// when input is given; the caller writes the input and reads the output with
// vexecutil::communicate.
void startTovixUtilInternal(const std::wstring& name, const std::wstring& arguments,
                            const std::string* input, vexecutil& launcher, bool preferBin64);

// The utility's path in admin\bin: name with ".exe" appended unless its extension is ".exe"
// (in any case), or, when no such file is there, the name without ".exe". This system keeps
// every utility in admin\bin, whatever preferBin64 says. Raises "Unable to find path of '...'".
std::wstring findUtilPath(const std::wstring& name, bool preferBin64);

// One Start (isStart) or End line of the file log "util_exec"; never raises.
void writeToUtilExecLog(bool isStart, const std::wstring& path, const std::wstring& arguments,
                        DWORD elapsedMs);

// Free text (a utility's output) with the value of every name=value word whose name names a
// password written as "*"; everything else stays as it is.
std::wstring maskPasswordsInText(const std::wstring& text);
