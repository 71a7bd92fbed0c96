/*
 * Reads a fault report and builds an indented summary of it: the process, signal and data address
 * lines from its head, then the latchkeep.so offsets of the backtrace frames below the signal.
 * Reading stops at the memory map.
 */
#include "fault_report_summary.h"

#include "files_and_text.h"

#include <cstring>

std::string reportSummary(const std::string& path) {
    const std::string report = readFile(path);
    std::string summary;
    std::string frames;
    // Head runs until the "backtrace:" line. Handler covers the module's own frames at the top of
    // the backtrace. Faulting starts at the first frame outside latchkeep.so and lasts to the end.
    enum { Head, Handler, Faulting } part = Head;
    for (std::size_t start = 0; start < report.size();) {
        std::size_t end = report.find('\n', start);
        if (end == std::string::npos)
            end = report.size();
        const std::string line = report.substr(start, end - start);
        start = end + 1;
        if (line.rfind("memory map:", 0) == 0)
            break;
        const std::size_t offset = line.find("latchkeep.so(+");
        if (part == Head) {
            if (line == "backtrace:")
                part = Handler;
            else if (line.rfind("process:", 0) == 0 || line.rfind("signal:", 0) == 0 ||
                     line.rfind("data address:", 0) == 0)
                summary += "\n    " + line;
        } else if (offset == std::string::npos) {
            part = Faulting; // the signal's return frame: what follows faulted
        } else if (part == Faulting) {
            // A frame like "latchkeep.so(+0x1a2b)" adds " 0x1a2b".
            const std::size_t from = offset + std::strlen("latchkeep.so(+");
            frames += " " + line.substr(from, line.find(')', from) - from);
        }
    }
    if (!frames.empty())
        summary += "\n    frames in latchkeep.so:" + frames;
    return summary;
}
