/*
 * Runs one outside program with no window, in a new process group. Its input comes from a file,
 * and its output and errors go to a file or are captured. While the program runs, its group is
 * registered with the interruption handling. The capture and the wait share one deadline. When the
 * deadline passes or a signal arrives, the whole group is terminated and the partial output is
 * returned.
 */
#include "informer/tool_process.h"

#include "informer/interruption.h"

#include "platform/process_group.h"
#include "sysint/vexecutil.h"

#include <chrono>

namespace informer {

ToolProcessResult runToolProcess(const std::wstring& program, const std::wstring& arguments,
                                 const std::wstring& inputFile, const std::wstring& outputFile,
                                 DWORD timeoutMs) {
    // The deadline is taken before the start so that reading output and waiting use one budget.
    // For example, if the limit is 600000 ms and reading takes 590000 ms, the wait gets about
    // 10000 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    vexecutil child;
    child.application = program;
    child.arguments = arguments;
    child.noWindow = true;
    child.newProcessGroup = true;
    child.stdinFile = inputFile;
    child.captureStdout = outputFile.empty();
    child.stdoutFile = outputFile;
    child.stderrToStdout = true;
    child.start();
    // From here a signal to informer stops the whole group (interruption.h).
    setRunningToolGroup(static_cast<pid_t>(child.processInformation.dwProcessId));

    ToolProcessResult result;
    bool timedOut = false;
    if (child.captureStdout)
        result.output = child.communicate(nullptr, timeoutMs, &timedOut);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // If the deadline has already passed, the left value is negative and a zero wait is passed.
    const bool ended =
        !timedOut && child.waitForExit(left.count() > 0 ? static_cast<DWORD>(left.count()) : 0);
    // The signal is read after the wait. A program that exited while a signal was pending still
    // counts as stopped.
    result.signal = interruptionSignal();
    if (ended && result.signal == 0) {
        setRunningToolGroup(0);
        result.ended = true;
        result.exitCode = child.exitCode();
        return result;
    }
    // The group is terminated before it is unregistered, and the wait after it makes sure the
    // child is gone before the result returns.
    platform::terminateProcessGroup(child.processInformation.hProcess);
    setRunningToolGroup(0);
    child.waitForExit(INFINITE);
    return result;
}

} // namespace informer
