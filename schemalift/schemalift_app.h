// The application object of the database upgrader: the console frame with its six commands.
#pragma once

#include "runtime/console_app.h"
#include "runtime/params.h"

#include <span>

// One command: its name, the option names it requires and allows (blocks of NUL-terminated
// names ended by an empty name, as Params::check takes them; null: none), whether its options
// are checked at all, and the operation that gives the exit code.
struct SchemaLiftCommand {
    const wchar_t* name;
    const wchar_t* required;
    const wchar_t* optional;
    bool checkOptions;
    int (*run)(const Params& options);
};

// The commands in the order they are matched and listed.
std::span<const SchemaLiftCommand> schemaLiftCommands();

// Inside a catch block of the entry point: logs what was caught at Error with the place
// "execute " + the command line (passwords masked) and returns the exit code 1.
int reportEscapedError(const std::wstring& commandLine);

class schemalift : public vconsoleapp {
public:
    // Finds the command by exact name, checks its options and runs it; an unknown command
    // lists the known ones.
    int go(int argc, wchar_t** argv) override;
};
