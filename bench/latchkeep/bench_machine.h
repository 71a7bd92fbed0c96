#pragma once
// What the lock engine's benchmarks share: a private machine (the tests' engine environment,
// with the lock folder on a tmpfs as /run is in production: on a disk file system the removal
// of a resource's emptied folder can wait for the device), a clock, and work in child processes.

#include "engine_environment.h"

#include "lm_lib/config_store.h"

#include <boost/filesystem.hpp>

#include <atomic>
#include <chrono>
#include <new>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class BenchMachine {
public:
    BenchMachine() : lockFolder_("/dev/shm/latchkeep-bench-" + std::to_string(::getpid())) {
        EngineEnvironment::instance().freshSegmentName();
        ConfigStore::set("shm.flock_dir", lockFolder_);
    }
    ~BenchMachine() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(lockFolder_, ignored);
    }
    BenchMachine(const BenchMachine&) = delete;
    BenchMachine& operator=(const BenchMachine&) = delete;

    std::string root() const { return EngineEnvironment::instance().root(); }

private:
    std::string lockFolder_;
};

inline long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs body(i) in `count` child processes at once and waits for all of them. A child leaves
// with _exit: whatever it made of the engine it gives back itself.
template <typename Body> void inChildren(int count, Body body) {
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            body(i);
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children)
        ::waitpid(child, nullptr, 0);
}

// Runs body(i, startTogether) in `count` child processes; each calls startTogether() once it is
// set up, which returns when all of them have called it. The seconds from that moment to the
// end of the last child.
template <typename Body> double runTogether(int count, Body body) {
    struct Start {
        std::atomic<int> ready{0};
        std::atomic<int> go{0};
    };
    void* memory =
        ::mmap(nullptr, sizeof(Start), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    auto* start = new (memory) Start;
    const auto startTogether = [start] {
        ++start->ready;
        while (start->go == 0)
            ::sched_yield();
    };
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            body(i, startTogether);
            ::_exit(0);
        }
        children.push_back(child);
    }
    while (start->ready < count)
        ::usleep(1000);
    const long long began = nowNs();
    start->go = 1;
    for (pid_t child : children)
        ::waitpid(child, nullptr, 0);
    const double seconds = double(nowNs() - began) / 1e9;
    ::munmap(memory, sizeof(Start));
    return seconds;
}
