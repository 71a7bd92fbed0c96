/*
 * Starts tovixsrv as a child process for a test and waits until its log says it serves. The run
 * folder, the settings file and the environment are set up before posix_spawn, since the child
 * inherits the environment and reads its settings at start. The child's standard error goes to a
 * log file, which both the readiness loop and the failure messages read.
 */
#include "standins/tovixsrv/harness.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tovixsrv {

ServiceProcess::ServiceProcess(const Config& config) {
    // mkdtemp replaces the X's with a unique name and creates the folder with mode 0700.
    char pattern[] = "/tmp/tovixsrv-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    runDir_ = pattern;
    settingsPath_ = runDir_ + "/tovixsrv.conf";
    logPath_ = runDir_ + "/tovixsrv.log";
    ::setenv("TOVIX_RUN_DIR", runDir_.c_str(), 1);
    SettingsStore::write(settingsPath_, config.settings, config.passwords, config.components);
    if (config.pipeFolderMode != 0) {
        const std::string folder = runDir_ + "/pipe";
        // chmod after mkdir sets the exact mode, which mkdir alone would narrow by the umask.
        if (::mkdir(folder.c_str(), 0700) != 0 ||
            ::chmod(folder.c_str(), config.pipeFolderMode) != 0)
            throw std::runtime_error("Unable to make " + folder + ": " + std::strerror(errno));
    }

    std::vector<std::string> arguments = {TOVIXSRV_PROGRAM, "--config", settingsPath_};
    arguments.insert(arguments.end(), config.options.begin(), config.options.end());
    // The pointers point into arguments, which must stay alive until posix_spawn returns.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's descriptor 2 is opened on the log and truncated, so the log holds only this
    // run's output.
    posix_spawn_file_actions_addopen(&actions, 2, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // posix_spawn returns an error number instead of setting errno, hence strerror(failed).
    const int failed = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::runtime_error(std::string("Unable to start tovixsrv: ") + std::strerror(failed));

    // Ready when the program says it serves (its pipe is there and secured); a program that
    // ends first has failed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (log().find("tovixsrv: serving ") == std::string::npos) {
        int status = 0;
        // Reaping an early exit sets pid_ to -1, so neither stop nor the destructor signals a
        // process that has ended.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("tovixsrv ended at start: " + log());
        }
        // The loop polls every 10 ms for at most 20 s; on timeout the program is stopped before
        // the error is raised.
        if (std::chrono::steady_clock::now() > deadline) {
            stop();
            throw std::runtime_error("tovixsrv did not create its pipe: " + log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ServiceProcess::~ServiceProcess() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(runDir_, ignored);
}

int ServiceProcess::stop() {
    if (pid_ < 0)
        return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // waitpid is retried only when a signal interrupts it.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // This follows the shell convention: the exit code, or 128 plus the signal number, for example
    // 143 for SIGTERM (15).
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ServiceProcess::log() const {
    // The whole log is read as written so far; each poll of the constructor rereads it.
    std::ifstream in(logPath_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace tovixsrv
