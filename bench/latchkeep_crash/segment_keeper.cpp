/*
 * Drives the process that keeps a round's segment, through a Companion started with the "keep"
 * command. start reads its first line and takes the bytes in use from its "start" line. finish
 * lets the Companion end, then reads from the rest of its output a "refused" count and the two
 * figures of the "after" line. It turns a refusal, or a change in bytes since the start, into
 * failures.
 */
#include "segment_keeper.h"

#include "files_and_text.h"

#include <cstdlib>
#include <sstream>

namespace {

// Example: victims 2 and 5 with 300 release names give {"keep", "300", "2,5"}; "-" stands for no
// victims.
std::vector<std::string> keeperArguments(const std::vector<int>& releaseVictims,
                                         const Options& options) {
    std::string victims;
    for (const int victim : releaseVictims)
        victims += (victims.empty() ? "" : ",") + std::to_string(victim);
    return {"keep", std::to_string(options.releaseNames), victims.empty() ? "-" : victims};
}

// The number after `key` on the line of `said` that begins with it (-1: none).
long figureAfter(const std::string& said, const std::string& key, std::size_t word = 0) {
    // Only the first line that begins with the key and a space counts, so "after" does not match
    // "afterwards". word picks the figure: in "after 4096 8192", word 0 gives 4096 and word 1
    // gives 8192. A missing or non-numeric figure gives -1.
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + " ", 0) != 0)
            continue;
        std::istringstream words(line.substr(key.size() + 1));
        long figure = -1;
        for (std::size_t i = 0; i <= word; ++i)
            if (!(words >> figure))
                return -1;
        return figure;
    }
    return -1;
}

} // namespace

SegmentKeeper::SegmentKeeper(const Options& options, bool wwwData, const std::string& segment,
                             const std::vector<int>& releaseVictims)
    : process_(options, wwwData, segment, keeperArguments(releaseVictims, options),
               "the keeper of the segment", "keeper") {}

std::optional<std::string> SegmentKeeper::start() {
    // If no numeric "start" line arrives within 60 seconds, bytesAtStart_ stays -1, which also
    // turns off the byte check in finish.
    const std::string said = process_.firstLine(60);
    bytesAtStart_ = figureAfter(said, "start");
    if (bytesAtStart_ >= 0)
        return std::nullopt;
    return "the keeper of the segment said \"" + oneLine(said) + "\"";
}

SegmentKeeper::Findings SegmentKeeper::finish(Clock::time_point until) {
    Findings findings;
    if (const std::optional<std::string> failure = process_.finish(until))
        findings.failures.push_back(*failure);
    const std::string& said = process_.said();
    // With no "refused" line the count is -1, which the check below treats like 0.
    findings.namesRefused = static_cast<int>(figureAfter(said, "refused"));
    if (findings.namesRefused > 0) {
        const std::size_t line = said.find("refused ");
        findings.failures.push_back("a fresh client was refused " +
                                    said.substr(line + 8, said.find('\n', line) - line - 8));
    }
    // The first figure of the "after" line is the unsettled count and the second the settled one.
    // Example: start 4096 and after 4160 give bytesLost 64, reported as "+64".
    const long unsettled = figureAfter(said, "after");
    const long after = figureAfter(said, "after", 1);
    if (bytesAtStart_ >= 0 && after >= 0 && after != bytesAtStart_) {
        findings.bytesLost = after - bytesAtStart_;
        findings.failures.push_back(
            "bytes in use " + grouped(bytesAtStart_) + " at the start, " + grouped(after) +
            " after (" + (findings.bytesLost > 0 ? "+" : "") + grouped(findings.bytesLost) + "; " +
            grouped(unsettled) + " before the settling releases)");
    }
    return findings;
}
