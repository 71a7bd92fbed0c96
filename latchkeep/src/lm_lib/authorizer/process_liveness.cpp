/*
 * Answers whether a process id still names the same running process: it probes the id with signal
 * 0, then reads the state and start time from /proc/<pid>/stat through readStat.
 */
#include "lm_lib/authorizer/process_liveness.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct ProcessStat {
    char state = '\0';
    std::uint64_t startTime = 0;
};

// Fields 3 (state) and 22 (start time) of /proc/<pid>/stat; the name in field 2 may hold
// spaces and parentheses, so reading starts after its last ')'.
bool readStat(int pid, ProcessStat& stat) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line))
        return false;
    const std::size_t end = line.rfind(')');
    if (end == std::string::npos)
        return false;
    std::istringstream fields(line.substr(end + 1));
    fields >> stat.state;
    std::string skipped;
    // Fields 4 to 21 are skipped, 18 reads, so the next read yields field 22.
    for (int field = 4; field < 22; ++field)
        fields >> skipped;
    fields >> stat.startTime;
    return !fields.fail();
}

} // namespace

std::uint64_t processStartTime(int pid) {
    ProcessStat stat;
    if (pid <= 0 || !readStat(pid, stat))
        return 0;
    return stat.startTime;
}

bool isProcessAlive(int pid, std::uint64_t startTime) {
    if (pid <= 0)
        return false;
    // Signal 0 only probes; EPERM means the process exists but may not be signalled by this one,
    // so it still counts as running.
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    ProcessStat stat;
    if (!readStat(pid, stat))
        return false;
    if (stat.state == 'Z' || stat.state == 'X' || stat.state == 'x')
        return false;
    // A start time of 0 (unknown at registration) accepts any process with this id.
    return startTime == 0 || stat.startTime == startTime;
}
