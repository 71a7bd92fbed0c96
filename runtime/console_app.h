// The frame of the console programs: the first argument is the command word, the rest its
// arguments. run logs the start and the end of the run with the command line (passwords
// masked), runs the command under the structured-exception translator and a cancellation
// point, logs whatever error escapes at level Error and returns the exit code.
#pragma once

#include <string>

class vconsoleapp {
public:
    vconsoleapp();
    virtual ~vconsoleapp() = default;
    vconsoleapp(const vconsoleapp&) = delete;
    vconsoleapp& operator=(const vconsoleapp&) = delete;

    // The command method: argv holds the argc arguments after the command word. The base
    // version throws "Invalid command " + the command name.
    virtual int go(int argc, wchar_t** argv);
    // Splits off the command word and calls go; calls usage without one.
    virtual int start(int argc, wchar_t** argv);
    // Called without a command word; the base version throws "Missing command parameter".
    virtual void usage();

    // The whole run; the program's exit code: go's result, or 1 when an error escaped it.
    int run(int argc, wchar_t** argv);
    int run(int argc, char** argv);

    // Throws "command <name> not supported. Possible commands:\n" + commandList.
    [[noreturn]] void cmdNotSupported(const wchar_t* commandList);

    const std::wstring& commandName() const { return commandName_; }

private:
    std::wstring commandName_;
};
