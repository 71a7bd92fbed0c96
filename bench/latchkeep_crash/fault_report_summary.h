#pragma once
// The fault reports latchkeep.so writes into the product's crashdumps folder, summed up for the
// crash stress's report.
#include <string>

// The process, signal and data address of a fault report, and the module's frames of its backtrace
// below the signal (their offsets in latchkeep.so, for addr2line).
std::string reportSummary(const std::string& path);
