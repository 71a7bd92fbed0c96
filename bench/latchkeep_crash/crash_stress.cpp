// Crash stress of the lock engine from PHP, in rounds. Each round starts 20 PHP processes, half
// root's and half www-data's, together on a segment of its own; each registers a client and takes
// the WRITE lock on `counter` ten times, adding one to a count file under it. Four of them, chosen
// at random, count into a file of their own and are killed with SIGKILL at a random moment 0-3 ms
// after they map the segment: kill_after_mapping.so, loaded into them as an rtld audit module, arms
// a timer at the module's first mapping of a /dev/shm object, so the moment does not depend on when
// this program is scheduled. A round fails when a process that was not killed ended by a signal,
// said anything but "done", was still running after the bound, or the count of the other 16 is not
// 160. run.sh prepares the machine (see there) and starts this:
//   latchkeep_crash_stress --root DIR --segment PREFIX [--rounds N] [--seed S] [--bound SECONDS]
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kProcesses = 20;
constexpr int kVictims = 4;
constexpr int kTimes = 10;
constexpr long kKillWindowMicroseconds = 3000;
constexpr const char* kMutexName = "LatchKeepCrash";

struct Options {
    std::string root;
    std::string segmentPrefix;
    int rounds = 200;
    unsigned seed = std::random_device{}();
    int boundSeconds = 20;
};

// One PHP process of a round.
struct Worker {
    int index = 0;
    bool wwwData = false;
    bool victim = false;
    long killAfterMicroseconds = -1; // a victim's moment of death after its mapping
    pid_t pid = -1;
    std::string outputPath;
    bool reaped = false;
    bool hung = false;
    std::string hungState; // what it was doing when the bound ended it
    int status = 0;

    std::string name() const {
        return std::string(wwwData ? "www-data" : "root") + (victim ? " victim " : " locker ") +
               std::to_string(index) + " (pid " + std::to_string(pid) + ")";
    }
};

std::string readFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[65536];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

void writeFile(const std::string& path, const std::string& text, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fchmod(fd, mode) != 0) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        std::exit(2);
    }
    ::close(fd);
}

std::set<std::string> entriesOf(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        ::closedir(dir);
    }
    return names;
}

std::string oneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    std::replace(text.begin(), text.end(), '\n', '|');
    if (text.size() > 300)
        text = text.substr(0, 300) + "...";
    return text;
}

// Starts the worker's PHP: standard input the go pipe, output and errors its file, descriptor 3
// the ready pipe; a victim with the audit module that kills it.
pid_t spawn(const Options& options, const Worker& worker, const std::string& segment,
            const std::string& countFile, const std::string& holderFile, int go, int ready) {
    const std::string module = "extension=" + options.root + "/latchkeep.so";
    const std::string shmName = "latchkeep.shm.name=" + segment;
    const std::string script = options.root + "/work/worker.php";
    const std::string times = std::to_string(kTimes);
    std::vector<const char*> argv;
    if (worker.wwwData) {
        for (const char* part :
             {"/usr/bin/setpriv", "--reuid=www-data", "--regid=www-data", "--init-groups"})
            argv.push_back(part);
    }
    for (const char* part : {"php", "-n", "-d", module.c_str(), "-d", shmName.c_str(),
                             script.c_str(), countFile.c_str(), holderFile.c_str(), times.c_str()})
        argv.push_back(part);
    argv.push_back(nullptr);

    const std::string audit = "LD_AUDIT=" + options.root + "/kill_after_mapping.so";
    const std::string after =
        "LATCHKEEP_CRASH_KILL_AFTER_US=" + std::to_string(worker.killAfterMicroseconds);

    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    if (worker.victim && (::putenv(const_cast<char*>(audit.c_str())) != 0 ||
                          ::putenv(const_cast<char*>(after.c_str())) != 0))
        ::_exit(126);
    const int output = ::open(worker.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output < 0 || ::dup2(go, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0 ||
        ::dup2(ready, 3) < 0)
        ::_exit(126);
    ::execvp(argv[0], const_cast<char* const*>(argv.data()));
    ::_exit(127);
}

std::string signalName(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation != nullptr ? "SIG" + std::string(abbreviation) : std::to_string(signal);
}

// The process, signal and data address of a fault report, and the module's frames of its backtrace
// below the signal (their offsets in latchkeep.so, for addr2line).
std::string reportSummary(const std::string& path) {
    const std::string report = readFile(path);
    std::string summary;
    std::string frames;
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
            const std::size_t from = offset + std::strlen("latchkeep.so(+");
            frames += " " + line.substr(from, line.find(')', from) - from);
        }
    }
    if (!frames.empty())
        summary += "\n    frames in latchkeep.so:" + frames;
    return summary;
}

// What a process still running is doing: its state (R running, S sleeping, D in the kernel) and
// where in the kernel it waits.
std::string runningState(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name = stat.rfind(')');
    const std::string state =
        name != std::string::npos && name + 2 < stat.size() ? stat.substr(name + 2, 1) : "?";
    const std::string wchan = readFile("/proc/" + std::to_string(pid) + "/wchan");
    return "state " + state + (wchan.empty() || wchan == "0" ? "" : ", waiting in " + wchan);
}

struct Totals {
    int failedRounds = 0;
    int victims = 0;
    int victimsKilled = 0;
    int victimsEndedFirst = 0;
    double seconds = 0;
    double longest = 0;
};

// Runs one round; prints what went wrong when it failed.
bool runRound(const Options& options, int round, std::mt19937& random, Totals& totals) {
    const std::string work = options.root + "/work";
    const std::string locks = options.root + "/locks";
    const std::string dumps = options.root + "/product/etc/crashdumps";
    const std::string mutexFile = options.root + "/run/mutex/" + kMutexName;
    const std::string segment = options.segmentPrefix + "_" + std::to_string(round);

    // A round shares nothing with the one before: a named mutex, lock files and a segment of
    // its own (those of the last round are gone with all its processes).
    for (const std::string& name : entriesOf(locks))
        ::unlink((locks + "/" + name).c_str());
    ::unlink(mutexFile.c_str());
    writeFile(mutexFile, "", 0666);
    const std::string countFile = work + "/count";
    const std::string victimsCountFile = work + "/victims-count";
    const std::string holderFile = work + "/holder";
    writeFile(countFile, "0", 0666);
    writeFile(victimsCountFile, "0", 0666);
    writeFile(holderFile, "", 0666);
    const std::set<std::string> dumpsBefore = entriesOf(dumps);

    std::vector<int> order(kProcesses);
    for (int i = 0; i < kProcesses; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    std::vector<Worker> workers(kProcesses);
    for (int i = 0; i < kProcesses; ++i) {
        workers[i].index = i;
        workers[i].wwwData = i % 2 == 1;
        workers[i].outputPath = work + "/output-" + std::to_string(i);
    }
    std::uniform_int_distribution<long> delays(0, kKillWindowMicroseconds);
    for (int i = 0; i < kVictims; ++i) {
        workers[order[i]].victim = true;
        workers[order[i]].killAfterMicroseconds = delays(random);
    }

    int goPipe[2], readyPipe[2];
    if (::pipe2(goPipe, O_CLOEXEC) != 0 || ::pipe2(readyPipe, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    const Clock::time_point started = Clock::now();
    for (Worker& worker : workers)
        worker.pid = spawn(options, worker, segment, worker.victim ? victimsCountFile : countFile,
                           holderFile, goPipe[0], readyPipe[1]);
    ::close(goPipe[0]);
    ::close(readyPipe[1]);

    // Every process has started PHP and waits for the go.
    int ready = 0;
    while (ready < kProcesses) {
        pollfd wait{readyPipe[0], POLLIN, 0};
        if (::poll(&wait, 1, 30000) <= 0)
            break;
        char bytes[kProcesses];
        const ssize_t got = ::read(readyPipe[0], bytes, sizeof bytes);
        if (got <= 0)
            break;
        ready += static_cast<int>(got);
    }
    ::close(readyPipe[0]);
    ::close(goPipe[1]);

    const Clock::time_point until = Clock::now() + std::chrono::seconds(options.boundSeconds);
    for (int left = kProcesses; left > 0 && Clock::now() < until;) {
        for (Worker& worker : workers) {
            if (!worker.reaped && ::waitpid(worker.pid, &worker.status, WNOHANG) == worker.pid) {
                worker.reaped = true;
                --left;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (Worker& worker : workers) {
        if (worker.reaped)
            continue;
        worker.hung = true;
        worker.hungState = runningState(worker.pid);
        ::kill(worker.pid, SIGKILL);
        ::waitpid(worker.pid, &worker.status, 0);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    totals.seconds += seconds;
    totals.longest = std::max(totals.longest, seconds);

    std::vector<std::string> failures;
    if (ready < kProcesses)
        failures.push_back("only " + std::to_string(ready) + " of " + std::to_string(kProcesses) +
                           " processes got ready");
    std::vector<std::string> victims;
    for (const Worker& worker : workers) {
        const bool killed = worker.victim && !worker.hung && WIFSIGNALED(worker.status) &&
                            WTERMSIG(worker.status) == SIGKILL;
        if (worker.victim) {
            ++totals.victims;
            ++(killed ? totals.victimsKilled : totals.victimsEndedFirst);
            char line[160];
            std::snprintf(line, sizeof line,
                          killed ? "%s %d killed %.2f ms after mapping"
                                 : "%s %d ended on its own (kill due %.2f ms after mapping)",
                          worker.wwwData ? "www-data" : "root", worker.index,
                          worker.killAfterMicroseconds / 1000.0);
            victims.push_back(line);
            if (killed)
                continue;
        }
        const std::string said = readFile(worker.outputPath);
        if (worker.hung)
            failures.push_back(worker.name() + ": still running after " +
                               std::to_string(options.boundSeconds) + " s (" + worker.hungState +
                               "; killed); said \"" + oneLine(said) + "\"");
        else if (WIFSIGNALED(worker.status))
            failures.push_back(worker.name() + ": ended by " + signalName(WTERMSIG(worker.status)) +
                               "; said \"" + oneLine(said) + "\"");
        else if (said != "done\n" || WEXITSTATUS(worker.status) != 0)
            failures.push_back(worker.name() + ": exit " +
                               std::to_string(WEXITSTATUS(worker.status)) + ", said \"" +
                               oneLine(said) + "\"");
    }
    const std::string count = readFile(countFile);
    const int expected = (kProcesses - kVictims) * kTimes;
    if (count != std::to_string(expected))
        failures.push_back("count " + count + " of " + std::to_string(expected));
    for (const std::string& name : entriesOf(dumps))
        if (dumpsBefore.count(name) == 0)
            failures.push_back("fault report " + name + reportSummary(dumps + "/" + name));

    // A segment left by the round goes: one whose last user could not remove it (root's, after a
    // last user of www-data), or one that nobody removed after the kills.
    ::unlink(("/dev/shm/" + segment).c_str());

    if (failures.empty())
        return true;
    ++totals.failedRounds;
    std::printf("round %d failed (%.2f s; victims: ", round + 1, seconds);
    for (std::size_t i = 0; i < victims.size(); ++i)
        std::printf("%s%s", i == 0 ? "" : "; ", victims[i].c_str());
    std::printf(")\n");
    for (const std::string& failure : failures)
        std::printf("  %s\n", failure.c_str());
    std::fflush(stdout);
    return false;
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: latchkeep_crash_stress --root DIR --segment PREFIX [--rounds N] "
                         "[--seed S] [--bound SECONDS]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            usage();
        const char* value = argv[++i];
        if (option == "--root")
            options.root = value;
        else if (option == "--segment")
            options.segmentPrefix = value;
        else if (option == "--rounds")
            options.rounds = std::atoi(value);
        else if (option == "--seed")
            options.seed = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        else if (option == "--bound")
            options.boundSeconds = std::atoi(value);
        else
            usage();
    }
    if (options.root.empty() || options.segmentPrefix.empty() || options.rounds < 1 ||
        options.boundSeconds < 1)
        usage();

    std::printf("%d rounds of %d processes (%d killed 0-%.0f ms after they map the segment), "
                "seed %u\n",
                options.rounds, kProcesses, kVictims, kKillWindowMicroseconds / 1000.0,
                options.seed);
    std::fflush(stdout);
    std::mt19937 random(options.seed);
    Totals totals;
    for (int round = 0; round < options.rounds; ++round)
        runRound(options, round, random, totals);
    std::printf("victims killed after mapping: %d of %d (%d ended first); a round took %.2f s on "
                "average, %.2f s at most\n",
                totals.victimsKilled, totals.victims, totals.victimsEndedFirst,
                totals.seconds / options.rounds, totals.longest);
    std::printf("%d failed rounds of %d\n", totals.failedRounds, options.rounds);
    return totals.failedRounds == 0 ? 0 : 1;
}
