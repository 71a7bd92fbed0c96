// Runs a built program as a process for a test and collects what it printed. Header-only;
// include it as "tests/support/program_run.h".
//
//   const tovix::test::ProgramRun run = tovix::test::runProgram(PATH, {"--upgrade", "a=b"});
//   EXPECT_EQ(run.exitCode, 0) << run.output;
#pragma once

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tovix::test {

struct ProgramRun {
    int exitCode;       // 128 + the signal when a signal ended it; -1 when it could not start
    std::string output; // standard output and standard error together
};

// Starts the program with the arguments and the test's environment, its input from /dev/null
// and its output and errors into outputFd; the process id, or -1 with errno set.
inline pid_t startProgram(const std::string& path, const std::vector<std::string>& arguments,
                          int outputFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outputFd, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> args = {path};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        errno = spawned;
        return -1;
    }
    return pid;
}

// Reads what a started program writes into the pipe (its read end, closed at the end) until the
// program ends, and waits for it; pid -1 (a failed start) with spawnError, the start's errno.
inline ProgramRun finishProgram(pid_t pid, int outputFd, int spawnError = 0) {
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(outputFd, buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(outputFd);
    if (pid < 0)
        return {-1, std::strerror(spawnError)};
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output};
}

// Starts the program with the arguments and the test's environment and waits for it.
inline ProgramRun runProgram(const std::string& path, const std::vector<std::string>& arguments) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {-1, "pipe failed"};
    const pid_t pid = startProgram(path, arguments, pipeFds[1]);
    const int spawnError = errno;
    ::close(pipeFds[1]);
    return finishProgram(pid, pipeFds[0], spawnError);
}

} // namespace tovix::test
