// Command-line text for logging: splitting, quoting and the masking of password arguments.
#pragma once

#include <string>
#include <vector>

// Whether a name (an argument's, a column's) names a password: it contains "password",
// "passwd" or "pwd" in any case.
bool namesPassword(const std::wstring& name);

// The command line with every password argument's value written as "*" and every argument
// quoted where a command line needs it. An argument is a password argument when the part before
// its first "=" names a password (namesPassword). "" gives "".
std::wstring maskPasswords(const std::wstring& commandLine);

// Takes the values of the password arguments (those whose part before the first "=" names a
// password) out of the argument vector that the process list shows, as database clients do:
// each such argument is copied for the program, argv[i] then points at the copy, and the value
// in the vector as started is overwritten with zero bytes, so that "--password=" alone is left
// there. Called first thing in main, before the program reads its arguments; GetCommandLineW
// keeps the command line as started, for the masked start and end lines of the log.
void hidePasswordArguments(int argc, char** argv);

// The arguments of a Windows command line, the first one read as a program name; an empty
// text gives the running program's path alone.
std::vector<std::wstring> splitCommandLine(const std::wstring& commandLine);

// The argument unchanged when it holds no whitespace and none of "&<>[]{}^=;!'+,`~| and the
// double quote; otherwise in double quotes with inner quotes and the backslashes before them
// escaped.
std::wstring quoteArgument(const std::wstring& argument);

// The text without leading and trailing whitespace.
std::wstring trimWhitespace(const std::wstring& text);
