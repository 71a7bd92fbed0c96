// Windows command lines: splitting into arguments by the Windows rules and quoting an argument
// so that the split gives it back.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The Windows splitting rules. With firstIsProgramName the first token follows the program-name
// rule (quotes only group, backslashes are literal); otherwise every token follows the argument
// rules (2n backslashes + quote -> n backslashes and a quote toggles; 2n+1 -> n and a literal
// quote; "" inside quotes -> a literal quote).
std::vector<std::wstring> splitWindowsCommandLine(const std::wstring& commandLine,
                                                  bool firstIsProgramName);

// The argument as one command-line token: unchanged when it holds no blank, tab, line break or
// quote and is not empty, else quoted with the backslashes before quotes doubled.
std::wstring quoteWindowsArgument(const std::wstring& argument);

} // namespace platform
