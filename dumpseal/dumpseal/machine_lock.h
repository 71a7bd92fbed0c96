// A lock shared by every process of this machine, by name (a named mutex of the platform
// layer); the holder's death releases it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

class VMutex;

namespace tovix {

class MachineLock {
public:
    // Waits up to `timeout` for the lock; GenerationError when it stays taken or cannot be made.
    MachineLock(const std::string& name, std::chrono::milliseconds timeout);
    ~MachineLock() noexcept(false);
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

private:
    std::unique_ptr<VMutex> mutex_;
};

} // namespace tovix
