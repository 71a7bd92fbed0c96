// The cost of expanding a lock request's names, against the number of names it makes: the
// deepest names a request may give (a part of one blank each, with and without dots) and the
// largest expansion the default segment accepts. Never run by the tests:
//   build/bench/latchkeep/name_expansion_bench [rounds]
// Goal: each case, checked and expanded, well under 0.1 s; the deep blank name within a few ms.

#include "lm_lib/exceptions.h"
#include "lm_lib/name_expansion.h"
#include "lm_lib/shared_segment.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string repeated(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

bool accepted(const std::string& name) {
    try {
        checkExpansion({{name, EXCLUSIVE}}, HIERARCHY | MASK, kDefaultSegmentSize);
        return true;
    } catch (const LatchKeepException&) {
        return false;
    }
}

// The part repeated as often as the default segment accepts.
std::string largestAccepted(const std::string& part) {
    int times = 1;
    while (accepted(repeated(part, times + 1)))
        ++times;
    return repeated(part, times);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const std::string dotted = largestAccepted("a.b/");
    const std::string widened = largestAccepted("a./");
    const struct {
        const char* what;
        std::string name;
    } cases[] = {
        {"\" /\" x 1762", repeated(" /", 1762)},
        {"\" /\" x 2047 (the longest name)", repeated(" /", 2047)},
        {"\"a.b/\" x 40", repeated("a.b/", 40)},
        {"\"a.b/\", as often as accepted", dotted},
        {"\"a./\", as often as accepted", widened},
    };
    std::printf("%-34s %8s %10s %10s %s\n", "name", "names", "bytes", "best ms", "");
    for (const auto& c : cases) {
        const LockRequestSet requests{{c.name, EXCLUSIVE}};
        const int options = HIERARCHY | MASK;
        bool refused = false;
        try {
            checkExpansion(requests, options, kDefaultSegmentSize);
        } catch (const LatchKeepException&) {
            refused = true;
        }
        double best = 1e30;
        std::size_t names = 0;
        std::size_t bytes = 0;
        for (int round = 0; round < rounds && !refused; ++round) {
            const auto started = std::chrono::steady_clock::now();
            const LockRequestSet expanded = expandRequests(requests, options);
            best = std::min(best, std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - started)
                                      .count());
            names = expanded.size();
            bytes = 0;
            for (const auto& pair : expanded)
                bytes += pair.first.size();
        }
        if (refused)
            std::printf("%-34s %8s %10s %10s refused\n", c.what, "-", "-", "-");
        else
            std::printf("%-34s %8zu %10zu %10.3f\n", c.what, names, bytes, best);
    }
    return 0;
}
