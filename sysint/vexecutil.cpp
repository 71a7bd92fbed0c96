/*
 * Starts a child process with the Win32 process API and talks to it through pipes whose handles
 * map to file descriptors polled with poll, send and recv. A caller fills the public fields, calls
 * start, then optionally communicate to write input and collect output, then waitForExit and
 * exitCode. The destructor releases the process and thread handles and the parent's pipe ends.
 * When the thread impersonates a user whose administrator status differs from the process's, start
 * launches the child under that user and first grants the user's group access to the window
 * station and desktop.
 */
#include "sysint/vexecutil.h"

#include "platform/errors.h"
#include "platform/named_pipe.h"
#include "platform/process_object.h"
#include "platform/security.h"
#include "platform/thread_object.h"
#include "runtime/auto_handle.h"
#include "runtime/command_line_text.h"
#include "runtime/format.h"
#include "runtime/object_access.h"
#include "runtime/run_time_errors.h"
#include "runtime/sid.h"
#include "runtime/thread_cancelation.h"
#include "runtime/vexception.h"
#include "runtime/vsync_object.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sys/socket.h>

namespace {

constexpr const char* kStartPlace = "vexecutil::start";

// The pipes of one start: what the parent keeps goes into the launcher, the child's ends stay
// here and are closed when the start is over, so the parent holds none of them.
struct ChildEnds {
    // The child's read end of its input pipe; the parent's write end is stdinWriter.
    std::unique_ptr<Con::Pipe> input;
    std::unique_ptr<Con::Pipe> output;
    std::unique_ptr<Con::Pipe> error;
    // Files opened for the child's standard input or output when a file name is given instead of a
    // pipe; released with this object.
    RunTime::AutoHandle inputFile;
    RunTime::AutoHandle outputFile;

    // The child's input end is closed explicitly with close(true). The other members are released
    // as their owners go out of scope.
    ~ChildEnds() {
        if (input)
            input->close(true);
    }
};

// The primary token to start the child with: a copy of the thread's impersonation token when
// exactly one of it and the process token belongs to the administrators; otherwise none.
RunTime::AutoHandle userTokenForChild() {
    HANDLE threadToken = nullptr;
    // ERROR_NO_TOKEN means the thread is not impersonating, so the child simply inherits the
    // process token. Any other failure raises.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_READ | TOKEN_DUPLICATE, FALSE, &threadToken)) {
        const DWORD code = GetLastError();
        if (code == ERROR_NO_TOKEN)
            return {};
        throwOsError(L"Unable to open a thread token", code, VPLACE(L"", kStartPlace));
    }
    RunTime::AutoHandle thread(threadToken);
    HANDLE processToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &processToken))
        throwOsError(L"Unable to open a process token", GetLastError(), VPLACE(L"", kStartPlace));
    RunTime::AutoHandle process(processToken);
    // Equal administrator status on both tokens also means no token, so the child is created with
    // CreateProcessW as the process itself.
    if (RunTime::isAdministratorToken(thread.get()) == RunTime::isAdministratorToken(process.get()))
        return {};
    HANDLE primary = nullptr;
    // CreateProcessAsUserW needs a primary token, so the impersonation token is duplicated as one.
    if (!DuplicateTokenEx(thread.get(), MAXIMUM_ALLOWED, nullptr, SecurityImpersonation,
                          TokenPrimary, &primary))
        throwOsError(L"Unable to duplicate impersonation token", GetLastError(),
                     VPLACE(L"", kStartPlace));
    return RunTime::AutoHandle(primary);
}

RunTime::Sid groupSid(int group) {
    // Any group value other than 0 and 2, including 1, maps to the users group.
    switch (group) {
    case 0:
        return RunTime::Sid::administrators();
    case 2:
        return RunTime::Sid::guests();
    default:
        return RunTime::Sid::users();
    }
}

bool childHasEnded(int exitFd) {
    pollfd polled{exitFd, POLLIN, 0};
    // Polls without waiting. A poll error (-1) counts as not ended.
    return ::poll(&polled, 1, 0) == 1;
}

} // namespace

// The pipe ends are released after the handles, in the order: error, output, then input.
vexecutil::~vexecutil() {
    if (processInformation.hProcess != nullptr)
        CloseHandle(processInformation.hProcess);
    if (processInformation.hThread != nullptr)
        CloseHandle(processInformation.hThread);
    stderrReader.reset();
    stdoutReader.reset();
    stdinWriter.reset();
}

std::wstring vexecutil::commandLine() const {
    // With an empty application, arguments is the whole command line. Otherwise the application is
    // quoted, so a path with spaces stays one token.
    return application.empty() ? arguments
                               : format(L"\"%s\" %s", application.c_str(), arguments.c_str());
}

void vexecutil::start() {
    ChildEnds child;
    if (captureStdout)
        Con::createPipePair(stdoutReader, child.output, false, overlappedPipes);
    if (stdinPipe)
        Con::createPipePair(child.input, stdinWriter, false, overlappedPipes);
    if (captureStderr)
        Con::createPipePair(stderrReader, child.error, false, overlappedPipes);

    STARTUPINFOW startup{};
    startup.cb = 68;
    const bool redirected =
        captureStdout || stdinPipe || captureStderr || !stdinFile.empty() || !stdoutFile.empty();
    // Any redirection switches to explicit standard handles. A handle with neither a pipe nor a
    // file keeps the value given below; input with neither stays null.
    if (redirected) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        if (child.input) {
            startup.hStdInput = child.input->handle();
        } else if (!stdinFile.empty()) {
            child.inputFile.openForRead(stdinFile);
            startup.hStdInput = child.inputFile.get();
        }
        if (child.output) {
            startup.hStdOutput = child.output->handle();
        } else if (!stdoutFile.empty()) {
            child.outputFile.createForWrite(stdoutFile);
            startup.hStdOutput = child.outputFile.get();
        } else {
            startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        }
        if (child.error)
            startup.hStdError = child.error->handle();
        else if (stderrToStdout)
            startup.hStdError = startup.hStdOutput;
        else
            startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    } else {
        // Without redirection the child starts hidden in a new console, and no handles are
        // inherited.
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    // desktop must outlive CreateProcess because lpDesktop points into its buffer.
    std::wstring desktop = L"winsta0\\default";
    if (!inheritDesktop)
        startup.lpDesktop = desktop.data();

    // A modifiable copy is passed, since CreateProcessW may write into the command-line buffer.
    std::wstring line = commandLine();
    const wchar_t* folder = currentDirectory.empty() ? nullptr : currentDirectory.c_str();
    RunTime::AutoHandle token = userTokenForChild();

    DWORD flags = 0;
    if (noWindow)
        flags |= CREATE_NO_WINDOW;
    if (suspended)
        flags |= CREATE_SUSPENDED;
    if (newProcessGroup)
        flags |= CREATE_NEW_PROCESS_GROUP;
    if (environment != nullptr)
        flags |= CREATE_UNICODE_ENVIRONMENT;
    if (!redirected)
        flags |= CREATE_NEW_CONSOLE;

    if (token.valid()) {
        // Before the child starts under the token, the token's group level is granted access to
        // winsta0\default.
        grantDesktopAccess(RunTime::tokenGroupLevel(token.get()), L"winsta0", L"default");
        // bInheritHandles follows redirected, so the pipe and file handles reach the child only
        // when they are used.
        if (!CreateProcessAsUserW(token.get(), nullptr, line.data(), nullptr, nullptr, redirected,
                                  flags, environment, folder, &startup, &processInformation))
            throwOsError((L"CreateProcessAsUser '" + maskPasswords(line) + L"'").c_str(),
                         GetLastError(), VPLACE(L"", kStartPlace));
    } else if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, redirected, flags,
                               environment, folder, &startup, &processInformation)) {
        throwOsError((L"CreateProcess '" + maskPasswords(line) + L"'").c_str(), GetLastError(),
                     VPLACE(L"", kStartPlace));
    }
}

bool vexecutil::waitForExit(DWORD timeoutMs) {
    const DWORD result = VSyncObject::waitForSingleObject(processInformation.hProcess, timeoutMs);
    // An abandoned wait also counts as ended. A timeout or failed wait returns false.
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

DWORD vexecutil::exitCode() {
    DWORD code = 0;
    // For a process still running, GetExitCodeProcess reports STILL_ACTIVE rather than failing.
    if (!GetExitCodeProcess(processInformation.hProcess, &code))
        throwOsError(L"GetExitCodeProcess", GetLastError(), VPLACE(L"", "vexecutil::exitCode"));
    return code;
}

std::string vexecutil::communicate(const std::string* input, DWORD timeoutMs, bool* timedOut) {
    constexpr const char* place = "vexecutil::communicate";
    const auto process = platform::objectOf<platform::WaitableObject>(processInformation.hProcess);
    // Raises when the process handle maps to no waitable object, for example when start has not
    // run.
    if (!process)
        throwOsError(L"Communicate with a child process", ERROR_INVALID_HANDLE, VPLACE(L"", place));
    // exitFd becomes readable when the child ends. inFd and outFd are -1 when the matching pipe
    // was not created.
    const int exitFd = process->waitDescriptor();
    const int inFd = stdinWriter ? platform::pipeDescriptor(stdinWriter->handle()) : -1;
    const int outFd = stdoutReader ? platform::pipeDescriptor(stdoutReader->handle()) : -1;

    std::string output;
    const std::string empty;
    const std::string& data = input != nullptr ? *input : empty;
    size_t written = 0;
    bool writing = inFd >= 0 && !data.empty();
    bool reading = outFd >= 0;
    auto closeInput = [&] {
        writing = false;
        if (stdinWriter)
            stdinWriter->close(true);
    };
    // With no data to write, the input is closed at once, so the child sees the end of its input
    // immediately.
    if (!writing)
        closeInput();

    // Reads what is there now; false once the output has ended.
    auto drain = [&] {
        char buffer[65536];
        for (;;) {
            // Non-blocking reads of up to 64 KiB each, repeated until the pipe is empty.
            const ssize_t n = ::recv(outFd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                output.append(buffer, static_cast<size_t>(n));
                continue;
            }
            // EAGAIN or EINTR means the pipe is still open with nothing waiting; a 0 or any other
            // error ends the reading.
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return true;
            return false; // the end, or the pipe failed: nothing more comes
        }
    };

    ThreadCancelation::CancelationPoint point(0);
    if (timedOut != nullptr)
        *timedOut = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Recomputed before each wait. Once the deadline has passed it returns 0, so the next wait
    // times out at once. INFINITE is passed through untouched.
    const auto remaining = [&]() -> DWORD {
        if (timeoutMs == INFINITE)
            return INFINITE;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    };
    bool ended = false;
    // With neither a writable input nor a readable output, the loop never runs and communicate
    // returns at once without waiting for the child.
    while (writing || reading) {
        if (!ended && childHasEnded(exitFd)) {
            // Whatever the child wrote is in the pipe now; what a process it left behind
            // writes later is not waited for.
            ended = true;
            closeInput();
            // Only one drain after the exit. Output still buffered elsewhere and written later is
            // not collected.
            if (reading)
                drain();
            break;
        }
        pollfd polled[3];
        DWORD count = 0;
        if (writing)
            polled[count++] = {inFd, POLLOUT, 0};
        if (reading)
            polled[count++] = {outFd, POLLIN, 0};
        // The exit descriptor is always polled, so a child that stops reading or writing still
        // wakes the wait.
        polled[count++] = {exitFd, POLLIN, 0};
        const DWORD result = platform::waitForPoll(polled, count, remaining(), true);
        if (result == WAIT_TIMEOUT) {
            if (timedOut != nullptr)
                *timedOut = true;
            // On timeout the loop stops and returns what was read so far.
            break;
        }
        if (result == WAIT_FAILED)
            throwOsError(L"Wait for a child process", GetLastError(), VPLACE(L"", place));
        // An I/O completion only interrupted the wait, so the loop polls again.
        if (result == WAIT_IO_COMPLETION)
            continue;
        if (writing) {
            // The send is tried on every wake-up without checking which descriptor fired;
            // MSG_DONTWAIT turns a full pipe into EAGAIN. For 100000 bytes, at most 65536 go in
            // the first send, then up to 34464 in a later one.
            const size_t chunk = std::min<size_t>(data.size() - written, 65536);
            const ssize_t n =
                ::send(inFd, data.data() + written, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                written += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                closeInput(); // the child closed its input: the rest is not wanted
            if (written == data.size())
                closeInput();
        }
        if (reading)
            reading = drain();
    }
    // The parent's output end is closed on every normal exit, the timeout included.
    if (stdoutReader)
        stdoutReader->close(true);
    return output;
}

void grantDesktopAccess(int group, const std::wstring& windowStation, const std::wstring& desktop) {
    const RunTime::Sid sid = groupSid(group);
    RunTime::WindowStationHolder station;
    station.name = windowStation;
    station.handle = OpenWindowStationW(windowStation.c_str(), FALSE, WRITE_DAC | READ_CONTROL);
    if (station.handle == nullptr)
        RunTime::throwError(L"Unable to open window station", GetLastError());
    RunTime::AutoHandle stationGuard(station.handle);
    // OpenDesktopW looks up desktops in the process's current window station, so the process is
    // switched to the target station first.
    const HWINSTA previous = GetProcessWindowStation();
    if (previous == nullptr)
        RunTime::throwError(L"Unable to get process window station", GetLastError());
    if (!SetProcessWindowStation(station.handle))
        RunTime::throwError(L"Unable to set window station", GetLastError());
    // Declared after stationGuard, so the previous station is restored on any exit, exceptions
    // included, before the station handle is closed.
    struct RestoreStation {
        HWINSTA previous;
        ~RestoreStation() { SetProcessWindowStation(previous); }
    } restore{previous};
    constexpr ACCESS_MASK kDesktopReadObjects = 0x0001;
    constexpr ACCESS_MASK kDesktopWriteObjects = 0x0080;
    constexpr ACCESS_MASK kDesktopAccess =
        WRITE_DAC | READ_CONTROL | kDesktopWriteObjects | kDesktopReadObjects;
    RunTime::DesktopHolder desk;
    desk.handle = OpenDesktopW(desktop.c_str(), 0, FALSE, kDesktopAccess);
    if (desk.handle == nullptr)
        RunTime::throwError(L"Unable to open desktop", GetLastError());
    RunTime::AutoHandle desktopGuard(desk.handle);
    // The station and the desktop each get an entry allowing the group's SID, applied through the
    // handles opened above with WRITE_DAC.
    RunTime::allowOnWindowStation(station, sid.get());
    RunTime::allowOnDesktop(desk, sid.get());
}
