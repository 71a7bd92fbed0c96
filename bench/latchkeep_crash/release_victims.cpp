#include "release_victims.h"

#include "files_and_text.h"
#include "php_process.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The kill points an unlockAll may pass (EngineKillPoint's names; a crash-test module that does
// not know a place counts no pass through it).
constexpr const char* kReleasePlaces[] = {"Allocation", "Release", "ContainerErase", "DetectorEdge",
                                          "GivingBack"};
constexpr int kCountingSeconds = 600;

// The passes through `place` of an unlockAll of the release names, made once by a process of its
// own on a fresh segment, as a release victim makes it; -1 when the count failed (why in
// `trouble`). Another client holds as many names meanwhile as the other processes of a round hold
// at most (the other release victim's and the held ones): the more names others hold, the fewer
// passes the call makes (the lock table's growth and shrinking are theirs too), so a pass drawn
// up to this count is always reached.
int countPasses(const Options& options, const std::string& place, std::string& trouble) {
    renewMachine(options);
    const std::string segment = options.segmentPrefix + "_passes";
    const std::string outputPath = options.root + "/work/release-passes";
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (input < 0 || output < 0) {
        std::perror(outputPath.c_str());
        std::exit(2);
    }
    const pid_t pid =
        spawnPhp(options, false, "latchkeep_killable.so", segment,
                 {"passes", std::to_string(options.releaseNames), place,
                  std::to_string(options.releaseNames + options.heldNames)},
                 {"LATCHKEEP_CRASH_LOG=" + logFileOf(options, "passes")}, input, output, {});
    ::close(input);
    ::close(output);
    int status = 0;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(kCountingSeconds);
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (Clock::now() >= until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::unlink(("/dev/shm/" + segment).c_str());
    const std::string said = readFile(outputPath);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || said.size() < 5 ||
        said.compare(said.size() - 5, 5, "done\n") != 0) {
        trouble = "the count of an unlockAll's passes at " + place + " failed: " +
                  (WIFSIGNALED(status) ? "ended by " + signalName(WTERMSIG(status))
                                       : "exit " + std::to_string(WEXITSTATUS(status))) +
                  ", said \"" + oneLine(said.substr(said.size() > 300 ? said.size() - 300 : 0)) +
                  "\"";
        return -1;
    }
    return linesWith(said, ("passed at " + place + ",").c_str());
}

} // namespace

std::vector<ReleasePlace> countReleasePasses(const Options& options, std::string& trouble) {
    std::vector<ReleasePlace> places;
    for (const char* place : kReleasePlaces) {
        const int passes = countPasses(options, place, trouble);
        if (passes < 0)
            return {};
        if (passes > 0)
            places.push_back({place, passes});
    }
    if (places.empty())
        trouble = "an unlockAll passed no kill point (is latchkeep_killable.so the same engine?)";
    return places;
}

ReleaseTimer::ReleaseTimer(double share) : share_(share) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    read_ = ends[0];
    write_ = ends[1];
}

ReleaseTimer::~ReleaseTimer() {
    join();
    if (write_ >= 0)
        ::close(write_);
    ::close(read_);
}

void ReleaseTimer::start(pid_t pid) {
    // Only the victim keeps the end it writes to, so that its death ends the wait.
    ::close(write_);
    write_ = -1;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    thread_ = std::thread([this, pidfd] { wait(pidfd); });
}

void ReleaseTimer::join() {
    if (thread_.joinable())
        thread_.join();
}

void ReleaseTimer::wait(int pidfd) {
    std::string said;
    char buffer[64];
    for (ssize_t got;
         said.find('\n') == std::string::npos && (got = ::read(read_, buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    if (pidfd >= 0 && said.find('\n') != std::string::npos) {
        measured_ = std::atol(said.c_str());
        delay_ = static_cast<long>(share_ * static_cast<double>(measured_));
        const timespec delay{delay_ / 1000000, delay_ % 1000000 * 1000};
        ::clock_nanosleep(CLOCK_MONOTONIC, 0, &delay, nullptr);
        fired_ = ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
    }
    if (pidfd >= 0)
        ::close(pidfd);
}
