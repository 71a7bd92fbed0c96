// One child process and what the parent keeps of it: the process handle and the parent's ends
// of the pipes to the child's standard input, output and error.
//
//     vexecutil child;
//     child.application = path;
//     child.arguments = L"--settings-backup";
//     child.captureStdout = child.stderrToStdout = true;
//     child.start();
//     const std::string output = child.communicate(nullptr);
//     child.waitForExit(INFINITE);
//     const DWORD code = child.exitCode();
//
// A child that is given no input reads the null device, never the caller's standard input.
// When the calling thread impersonates a user whose administrator status differs from the
// process's, the child is started for that user, after the interactive window station and
// desktop were opened to the user's group.
#pragma once

#include "platform/process_spawn.h"
#include "sysint/con_pipe.h"

#include <memory>
#include <string>

class vexecutil {
public:
    vexecutil() = default;
    // Closes the process handle and the pipes; the child goes on running.
    ~vexecutil();
    vexecutil(const vexecutil&) = delete;
    vexecutil& operator=(const vexecutil&) = delete;

    // Starts the child from the options below; raises on failure (a program that cannot be
    // started included), with the command line's passwords masked in the message.
    void start();
    // true when the child has ended, false when the time ran out (INFINITE: no limit). The wait
    // is alertable: a cancellation of the thread ends it.
    bool waitForExit(DWORD timeoutMs);
    // STILL_ACTIVE (259) while the child runs; 128 + the signal for a child a signal ended.
    DWORD exitCode();

    // Writes input (when given and stdinPipe is set) to the child and closes its input, while
    // reading what it writes to stdoutReader, so that neither waits on a full pipe. Returns the
    // output once it ends, or once the child has ended and what it wrote is read: a process the
    // child left behind holding the output open does not hold the caller. The pipes are closed
    // afterwards. With a time limit (not INFINITE) the exchange stops when it runs out: timedOut
    // (when given) then tells so, and what was read until then is returned.
    std::string communicate(const std::string* input, DWORD timeoutMs = INFINITE,
                            bool* timedOut = nullptr);

    // The arguments; the whole command line when application is empty.
    std::wstring arguments;
    bool noWindow = false;
    // "NAME=value" strings of wchar_t, each ended by a NUL, the block by an empty one.
    void* environment = nullptr;
    // The program's path, put in quotes ahead of the arguments.
    std::wstring application;
    bool captureStderr = false;
    // Without captureStderr: the child's standard error goes where its output goes.
    bool stderrToStdout = false;
    bool stdinPipe = false;
    bool captureStdout = false;
    // The child's current directory; one that does not exist is ignored.
    std::wstring currentDirectory;
    // Without stdinPipe: the file the child reads as its standard input.
    std::wstring stdinFile;
    // Without captureStdout: the file created as the child's standard output.
    std::wstring stdoutFile;
    bool inheritDesktop = false;
    // The child leads a process group of its own (CREATE_NEW_PROCESS_GROUP), so that it can be
    // stopped together with everything it started.
    bool newProcessGroup = false;
    bool suspended = false;
    bool overlappedPipes = true;

    std::unique_ptr<Con::Pipe> stdinWriter;
    std::unique_ptr<Con::Pipe> stdoutReader;
    std::unique_ptr<Con::Pipe> stderrReader;
    PROCESS_INFORMATION processInformation{};

    // The command line the child is started with.
    std::wstring commandLine() const;
};

// Gives the group (0 Administrators, 1 Users, 2 Guests) full access to the window station and
// its desktop. The process's window station is put back afterwards in every case.
void grantDesktopAccess(int group, const std::wstring& windowStation, const std::wstring& desktop);
