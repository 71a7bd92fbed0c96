#pragma once
// A private machine for the engine's tests: a temporary folder with the registry file
// (lmmutex, PRODUCT_ROOT_D), the named mutex's file, the lock folder, and a segment name
// of its own per test. Helper processes inherit it through the environment.

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

class EngineEnvironment {
public:
    // Built once per process; removed, with the /dev/shm entries the run made, at exit or when a
    // fault ends the program.
    static EngineEnvironment& instance();

    const std::string& root() const { return root_; }
    std::string lockFolder() const { return root_ + "/locks"; }
    std::string registryFile() const { return root_ + "/registry.reg"; }
    std::string productRoot() const { return root_ + "/product"; }

    // A segment name no other test uses; also set as shm.name in the store.
    std::string freshSegmentName();

    // Applies the environment's settings to the configuration store (after a clear).
    static void applyToConfig();

    // Writes the registry file with these extra lines appended to the config key.
    void writeRegistry(const std::string& extraValues = "");

private:
    EngineEnvironment();
    std::string root_;
    int segmentCounter_ = 0;
};

// A helper process started with fork and exec, reading and writing lines over pipes.
class HelperProcess {
public:
    explicit HelperProcess(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& extraEnvironment = {});
    ~HelperProcess(); // kills a helper that is still running

    // The next line the helper printed; empty at end of output or after `timeout`.
    std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void writeLine(const std::string& line);
    void closeInput();
    // Waits for the exit (bounded) and returns the exit code, or 128 + signal.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void kill(int signal);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buffer_;
    int status_ = -1;
};

// What `action` logs to the engine logger `loggerName` at `level` and above, one "LEVEL message"
// line each; the engine's logging is back to its defaults afterwards.
std::string loggedLines(const std::string& loggerName, const std::string& level,
                        const std::function<void()>& action);

// The path of /dev/shm's entry for a configured segment name.
std::string segmentFile(const std::string& configuredName);
