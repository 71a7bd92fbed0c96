#pragma once
// The PHP processes of a crash-stress run: each runs worker.php with one of the modules on a
// segment, as root or www-data, and logs the engine's warnings to a file of its own.
#include "stress_options.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

using Clock = std::chrono::steady_clock;

// Gives the processes started from now on a named mutex's file, lock files and logs of their own.
void renewMachine(const Options& options);

// The engine log of a process of the run: a worker's by its number, the others' by their role.
std::string logFileOf(const Options& options, const std::string& who);

// Starts PHP on worker.php with its arguments, as www-data or root, with `module` (a file in the
// run's folder), extra variables, standard input `input`, standard output and errors `output`,
// and `descriptors` as its descriptors 3, 4, ...
pid_t spawnPhp(const Options& options, bool wwwData, const std::string& module,
               const std::string& segment, const std::vector<std::string>& arguments,
               std::vector<std::string> environment, int input, int output,
               const std::vector<int>& descriptors);

std::string signalName(int signal);

// What a process still running is doing: its state (R running, S sleeping, D in the kernel) and
// where in the kernel it waits.
std::string runningState(pid_t pid);

// A process of a round beside its workers, with latchkeep.so, that the driver talks to: it says
// a first line when it is set, keeps on until its standard input ends, then says what it found
// and "done".
class Companion {
public:
    // `what` names it in the report; its engine log is logFileOf(options, who).
    Companion(const Options& options, bool wwwData, const std::string& segment,
              const std::vector<std::string>& arguments, std::string what, const std::string& who);
    Companion(const Companion&) = delete;
    Companion& operator=(const Companion&) = delete;

    // What it said until its first line's end, or until the time ran out.
    std::string firstLine(int seconds);

    // Ends its input and waits for it, at most until `until` (then kills it): what went wrong
    // (a signal, an exit status but 0, no "done" at the end), or nothing.
    std::optional<std::string> finish(Clock::time_point until);

    // What it said after its first line, once it finished.
    const std::string& said() const { return said_; }

private:
    std::string what_;
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string said_;
};
