// The execute context: one record per process, shared by every module that carries this
// library. Each module exports a pointer to it under a fixed name; the first module to need it
// looks for another module's context before it makes its own.
#pragma once

#include <atomic>
#include <cstddef>

namespace ThreadCancelation {
class Registry;
}

// Output switches, one byte each: console per level, event log per level, and whether a console
// message was printed already.
constexpr std::size_t kConsoleFlag = 0;  // + level, levels 0 to 5
constexpr std::size_t kEventLogFlag = 6; // + level
constexpr std::size_t kConsoleUsedFlag = 12;
constexpr std::size_t kFlagCount = 13;

struct ExecuteContext {
    std::atomic<ThreadCancelation::Registry*> registry{nullptr};
    std::atomic<unsigned char*> flags{nullptr};
    std::atomic<int> references{1};
};

// The process's context, found in another module or made on the first call.
ExecuteContext& executeContext();

// The context's switch block, made (all off) on first access.
unsigned char* executeContextFlags();

// Installs a switch block unless the context has one already; takes ownership of block
// (allocated with new[] of kFlagCount bytes) and returns the block in force.
unsigned char* installExecuteContextFlags(unsigned char* block);
