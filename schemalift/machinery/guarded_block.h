// The guarded block: the frame of every block of every upgrade step and of the operations that
// guard themselves. The work runs with the structured-exception translator installed and inside
// an ordinary cancellation point; whatever it throws is logged once at Error with the block's
// place (description, step function, source line) as the last place of the text, and the caller
// goes on with its next block.
#pragma once

#include <functional>
#include <source_location>
#include <string>

// Where a block stands: its description, the function of the step (or operation) that runs it
// and the source line of the block.
struct BlockPlace {
    std::wstring description;
    const char* function;
    int line;
};

// Runs work in the frame of a guarded block, but raises instead of logging: whatever the work
// throws leaves as a vexception with the place appended (converted as a guarded block converts
// it). For work whose failure must stop its caller.
void runGuardedWork(const BlockPlace& place, const std::function<void()>& work);
// The same, with the place made only when the work fails.
void runGuardedWork(const std::function<BlockPlace()>& place, const std::function<void()>& work);

// Runs work as one guarded block. True when it completed; false when it threw and the failure
// has been logged at Error. Thread cancellation passes through.
bool runGuardedBlock(const BlockPlace& place, const std::function<void()>& work);

// The same, with the line taken where the call is written.
bool runGuardedBlock(const std::wstring& description, const char* function,
                     const std::function<void()>& work,
                     std::source_location where = std::source_location::current());
