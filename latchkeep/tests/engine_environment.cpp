/*
 * Builds one temporary machine per test run: a mkdtemp folder with run and lock folders, a file
 * for the named mutex and a registry file, all copied into ConfigStore and exported through
 * environment variables. The first process of a run builds it and removes it at exit or on a fatal
 * signal. Helpers started with LATCHKEEP_TEST_ROOT already set reuse the run instead.
 * freshSegmentName gives each test a segment name under the run's prefix, and removeRunsEntries
 * later matches that prefix in /dev/shm. HelperProcess runs the helper program over line-based
 * pipes, and loggedLines captures one logger's output while an action runs.
 */
#include "engine_environment.h"

#include "lm_lib/config_store.h"
#include "lm_lib/shared_segment.h"
#include "platform/named_object_path.h"

#include <boost/filesystem.hpp>
#include <log4cplus/hierarchy.h>
#include <log4cplus/logger.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef LATCHKEEP_TEST_HELPER
#error "LATCHKEEP_TEST_HELPER must name the helper program"
#endif

namespace {

// The same value is written as lmmutex in the registry and used to name the file made for the
// mutex, so the name the engine reads points at a file that exists.
constexpr const char* kMutexValue = "LatchKeepTestMutex";

// The beginning of the /dev/shm entry of every segment a run names (freshSegmentName), and of
// whatever the engine makes beside one: the run's folder names it, so no other run's entry has it.
std::string runsEntryPrefix(const std::string& root) {
    const std::string run = boost::filesystem::path(root).filename().string();
    // For a root of /tmp/latchkeep-test-Ab12Cd, the text after the last '-' is Ab12Cd, which gives
    // LatchKeepTest_Ab12Cd_.
    return "LatchKeepTest_" + run.substr(run.rfind('-') + 1) + "_";
}

// Removes the run's entries of /dev/shm. A segment made for the group's users outlives its
// last user when that user may not remove it, as on a panel; a run cleans up after itself.
void removeRunsEntries(const std::string& root) {
    const std::string prefix = runsEntryPrefix(root);
    boost::system::error_code failed;
    // A failure to open or advance the listing ends the loop quietly, so a missing /dev/shm
    // removes nothing.
    for (boost::filesystem::directory_iterator entry("/dev/shm", failed), end;
         !failed && entry != end; entry.increment(failed)) {
        const std::string name = entry->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0)
            ::shm_unlink(("/" + name).c_str());
    }
}

} // namespace

EngineEnvironment& EngineEnvironment::instance() {
    // The environment is built once per process, on the first call.
    static EngineEnvironment environment;
    return environment;
}

EngineEnvironment::EngineEnvironment() {
    // A helper started by a test shares its parent's machine.
    if (const char* inherited = std::getenv("LATCHKEEP_TEST_ROOT")) {
        root_ = inherited;
        applyToConfig();
        return;
    }
    std::string pattern =
        (boost::filesystem::temp_directory_path() / "latchkeep-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    ::setenv("TOVIX_RUN_DIR", (root_ + "/run").c_str(), 1);
    boost::filesystem::create_directories(platform::namedObjectDirectory());
    boost::filesystem::create_directories(productRoot() + "/admin/conf");
    std::ofstream(platform::namedObjectPath(std::string("Global\\") + kMutexValue)).flush();
    writeRegistry();
    ::setenv("LATCHKEEP_TEST_ROOT", root_.c_str(), 1);
    ::setenv("TOVIX_REGISTRY", registryFile().c_str(), 1);
    // applyToConfig reads LATCHKEEP_TEST_ROOT from the environment, so it must follow the setenv
    // above; called any earlier, it would return without setting anything.
    applyToConfig();
    // The handlers below are lambdas without captures, because atexit and sa_handler take plain
    // function pointers, so the state they need is kept in statics.
    static std::string removeAtEnd;
    removeAtEnd = root_;
    static pid_t owner;
    owner = ::getpid();
    // Whatever the run made goes at its end: at exit, failed tests or not, and when a fault ends
    // the test program (the fault is then raised again as it came). Processes forked from it
    // leave both to it.
    static const auto removeRun = [] {
        // A forked child inherits these handlers until it calls exec; this check keeps a child
        // from deleting the run its parent still uses.
        if (::getpid() != owner)
            return;
        removeRunsEntries(removeAtEnd);
        boost::system::error_code ignored;
        boost::filesystem::remove_all(removeAtEnd, ignored);
    };
    std::atexit([] { removeRun(); });
    struct sigaction fatal {};
    fatal.sa_handler = [](int signal) {
        removeRun();
        ::raise(signal);
    };
    // SA_RESETHAND restores the default action before the handler runs, so raise ends the process
    // with the original signal. SA_NODEFER lets that raised signal arrive inside the handler
    // instead of waiting for it to return.
    fatal.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (const int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTERM, SIGINT})
        ::sigaction(signal, &fatal, nullptr);
}

// The file is truncated and rewritten. extraValues goes after the fixed values and must already be
// in the file's line format.
void EngineEnvironment::writeRegistry(const std::string& extraValues) {
    std::ofstream file(registryFile());
    file << "Windows Registry Editor Version 5.00\n\n"
         << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovix\\KDX Config\\Config]\n"
         << "\"lmmutex\"=\"" << kMutexValue << "\"\n"
         << "\"PRODUCT_ROOT_D\"=\"" << productRoot() << "\"\n"
         << extraValues;
}

void EngineEnvironment::applyToConfig() {
    const char* root = std::getenv("LATCHKEEP_TEST_ROOT");
    if (root == nullptr)
        return;
    ConfigStore::set("shm.flock_dir", std::string(root) + "/locks");
    // A helper picks up the segment its parent chose, through the variable that freshSegmentName
    // exports.
    if (const char* name = std::getenv("LATCHKEEP_TEST_SEGMENT"))
        ConfigStore::set("shm.name", name);
}

std::string EngineEnvironment::freshSegmentName() {
    // The run's own folder names it too: a process id comes back within a long run, and a
    // segment that a killed test left behind must not become another test's.
    const std::string name = "Global\\" + runsEntryPrefix(root_) + std::to_string(::getpid()) +
                             "_" + std::to_string(++segmentCounter_);
    ConfigStore::set("shm.name", name);
    ::setenv("LATCHKEEP_TEST_SEGMENT", name.c_str(), 1);
    return name;
}

std::string segmentFile(const std::string& configuredName) {
    return "/dev/shm/" + segmentObjectName(configuredName);
}

HelperProcess::HelperProcess(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& extraEnvironment) {
    int input[2];
    int output[2];
    // O_CLOEXEC keeps every pipe end out of the helper's exec, except the copies that dup2 makes
    // on stdin and stdout, which do not carry the flag.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    std::vector<std::string> args{LATCHKEEP_TEST_HELPER};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // argv points into args, so args must stay alive until execv.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // putenv keeps the pointer it is given, so the child gets writable copies, made before fork,
    // that live until execv.
    std::vector<std::string> environmentCopy = extraEnvironment;
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        for (auto& variable : environmentCopy)
            ::putenv(variable.data());
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    toChild_ = input[1];
    fromChild_ = output[0];
}

HelperProcess::~HelperProcess() {
    // A negative status_ means the child was never reaped, so it is killed and reaped here.
    if (status_ < 0 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (toChild_ >= 0)
        ::close(toChild_);
    ::close(fromChild_);
}

// Returns one line without its newline and keeps the rest in buffer_. It returns an empty string
// on timeout, end of file or a read error, which looks the same as an empty line.
std::string HelperProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return {};
        pollfd pfd{fromChild_, POLLIN, 0};
        // On a poll timeout or interruption, the loop recomputes the time left and stops once the
        // deadline has passed.
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[512];
        const ssize_t n = ::read(fromChild_, chunk, sizeof chunk);
        if (n <= 0)
            return {};
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

void HelperProcess::writeLine(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(toChild_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("cannot write to helper");
    }
}

void HelperProcess::closeInput() {
    ::close(toChild_);
    toChild_ = -1;
}

// Polls every 5 ms until the deadline, then kills and waits. The result is the exit code or 128
// plus the signal number, so a SIGKILL gives 137, and later calls return the cached value.
int HelperProcess::wait(std::chrono::milliseconds timeout) {
    if (status_ >= 0)
        return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int raw = 0;
    while (true) {
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &raw, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
}

void HelperProcess::kill(int signal) {
    ::kill(pid_, signal);
}

std::string loggedLines(const std::string& loggerName, const std::string& level,
                        const std::function<void()>& action) {
    const std::string root = EngineEnvironment::instance().root();
    const std::string logFile = root + "/" + loggerName + ".log";
    const std::string ini = root + "/" + loggerName + "_logging.ini";
    // Each line of the log is the level and then the message, as in "WARN text".
    std::ofstream(ini) << "log4cplus.logger." << loggerName << "=" << level << ", CAPTURE\n"
                       << "log4cplus.appender.CAPTURE=log4cplus::FileAppender\n"
                       << "log4cplus.appender.CAPTURE.File=" << logFile << "\n"
                       << "log4cplus.appender.CAPTURE.layout=log4cplus::PatternLayout\n"
                       << "log4cplus.appender.CAPTURE.layout.ConversionPattern=%p %m%n\n";
    initLogging(ini);
    action();
    // The reset must come before the read, or the appender may not have flushed the file yet.
    log4cplus::Logger::getDefaultHierarchy().resetConfiguration(); // closes the file
    initLogging("");
    std::ostringstream log;
    log << std::ifstream(logFile).rdbuf();
    boost::system::error_code ignored;
    boost::filesystem::remove(logFile, ignored);
    return log.str();
}
