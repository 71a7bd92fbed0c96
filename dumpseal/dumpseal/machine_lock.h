// A lock shared by every process of this machine, by name: a locked file under the run folder
// ($TOVIX_RUN_DIR, else /run/tovix). The kernel releases it when its holder dies.
#pragma once

#include <chrono>
#include <string>

namespace tovix {

class MachineLock {
public:
    // Waits up to `timeout` for the lock; GenerationError when it stays taken or the lock file
    // cannot be opened.
    MachineLock(const std::string& name, std::chrono::milliseconds timeout);
    ~MachineLock();
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

    // The lock file of a name.
    static std::string pathOf(const std::string& name);

private:
    int fd_ = -1;
};

}  // namespace tovix
