// Crash stress of the lock engine from PHP, in rounds. Each round starts 22 PHP processes, half
// root's and half www-data's, together on a segment of its own; each registers a client and takes
// the WRITE lock on `counter` ten times, adding one to a count file under it. Six of them, chosen
// at random, count into a file of their own and are killed with SIGKILL:
// - four at a random moment 0-3 ms after they map the segment: kill_after_mapping.so, loaded into
//   them as an rtld audit module, arms a timer at the module's first mapping of a /dev/shm object,
//   so the moment does not depend on when this program is scheduled;
// - two inside a change of the segment, at a random pass of a random place of the engine's kill
//   points: they load the crash-test module latchkeep_killable.so (when run.sh found one) with
//   LATCHKEEP_TEST_KILL_AT_POINT and LATCHKEEP_TEST_KILL_AT_PASS set, so that the next process to
//   take the segment's mutex has to undo a dead holder's change.
// With --held N, one more process (root's or www-data's, by turns) holds N names through the round.
// A round fails when a process that was not killed ended by a signal, said anything but "done",
// was still running after the bound, the count of the other 16 is not 160, the holder did not hold
// its names, or an engine log has an error line. Each process logs the engine's warnings (the
// logger "segment", configured by run.sh's latchkeep.ini) to a file of its own; the warnings that
// a dead holder's change was undone are counted. run.sh prepares the machine (see there) and
// starts this:
//   latchkeep_crash_stress --root DIR --segment PREFIX [--rounds N] [--seed S] [--bound SECONDS]
//                          [--held N]
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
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

constexpr int kLockers = 16;
constexpr int kTimedVictims = 4;
constexpr int kPointVictims = 2;
constexpr int kTimes = 10;
constexpr long kKillWindowMicroseconds = 3000;
constexpr const char* kMutexName = "LatchKeepCrash";
// What the engine logs when a process takes the segment's mutex from a holder that died inside a
// change, and when it finds the journal broken.
constexpr const char* kUndoneLine = "A process ended inside a change of the shared segment";
constexpr const char* kBrokenJournalLine = "An undo record of the shared segment's journal";

// The engine's kill points a victim of the crash-test module is armed at (EngineKillPoint's names),
// with the passes a worker's calls make through each at most, about: a registration and ten locks
// and unlocks of one name, some of them waiting.
struct KillPlace {
    const char* name;
    int passes;
};
constexpr KillPlace kKillPlaces[] = {
    {"Allocation", 20},         {"Release", 20},
    {"ContainerInsert", 10},    {"ContainerErase", 10},
    {"SleeperRegistration", 5}, {"TokenRegistration", 1},
};

struct Options {
    std::string root;
    std::string segmentPrefix;
    int rounds = 200;
    unsigned seed = std::random_device{}();
    int boundSeconds = 20;
    int heldNames = 0;
    bool killable = false; // latchkeep_killable.so is there for the victims at kill points
};

// One PHP process of a round.
struct Worker {
    enum Role { Locker, TimedVictim, PointVictim };
    int index = 0;
    bool wwwData = false;
    Role role = Locker;
    long killAfterMicroseconds = -1;  // a timed victim's moment of death after its mapping
    const KillPlace* place = nullptr; // a point victim's place and pass of death
    int pass = 0;
    pid_t pid = -1;
    std::string outputPath;
    bool reaped = false;
    bool hung = false;
    std::string hungState; // what it was doing when the bound ended it
    int status = 0;

    bool victim() const { return role != Locker; }

    std::string name() const {
        return std::string(wwwData ? "www-data" : "root") + (victim() ? " victim " : " locker ") +
               std::to_string(index) + " (pid " + std::to_string(pid) + ")";
    }

    // When and how a victim was to die.
    std::string death() const {
        char text[96];
        if (role == PointVictim)
            std::snprintf(text, sizeof text, "at %s, pass %d", place->name, pass);
        else
            std::snprintf(text, sizeof text, "%.2f ms after mapping",
                          killAfterMicroseconds / 1000.0);
        return text;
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

// The engine log of a process of the round (the holder of names: -1).
std::string logFileOf(const Options& options, int index) {
    return options.root + "/logs/engine-" + (index < 0 ? "holder" : std::to_string(index));
}

// The lines of a text that hold `part`.
int linesWith(const std::string& text, const char* part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Starts a PHP process of the round: its arguments after the script, the user, the module, extra
// variables, and its standard input, output (and errors) and descriptor 3 (or -1 for none).
pid_t spawnPhp(const Options& options, bool wwwData, const std::string& module,
               const std::string& segment, const std::vector<std::string>& arguments,
               std::vector<std::string> environment, int input, int output, int ready) {
    const std::string extension = "extension=" + options.root + "/" + module;
    const std::string shmName = "latchkeep.shm.name=" + segment;
    const std::string script = options.root + "/work/worker.php";
    std::vector<const char*> argv;
    if (wwwData) {
        for (const char* part :
             {"/usr/bin/setpriv", "--reuid=www-data", "--regid=www-data", "--init-groups"})
            argv.push_back(part);
    }
    for (const char* part :
         {"php", "-n", "-d", extension.c_str(), "-d", shmName.c_str(), script.c_str()})
        argv.push_back(part);
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    for (std::string& variable : environment) {
        if (::putenv(variable.data()) != 0)
            ::_exit(126);
    }
    if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0 ||
        (ready >= 0 && ::dup2(ready, 3) < 0))
        ::_exit(126);
    ::execvp(argv[0], const_cast<char* const*>(argv.data()));
    ::_exit(127);
}

// Starts the worker's PHP: standard input the go pipe, output and errors its file, descriptor 3
// the ready pipe; a timed victim with the audit module that kills it, a point victim with the
// crash-test module armed.
pid_t spawn(const Options& options, const Worker& worker, const std::string& segment,
            const std::string& countFile, const std::string& holderFile, int go, int ready) {
    std::vector<std::string> environment{"LATCHKEEP_CRASH_LOG=" + logFileOf(options, worker.index)};
    if (worker.role == Worker::TimedVictim) {
        environment.push_back("LD_AUDIT=" + options.root + "/kill_after_mapping.so");
        environment.push_back("LATCHKEEP_CRASH_KILL_AFTER_US=" +
                              std::to_string(worker.killAfterMicroseconds));
    } else if (worker.role == Worker::PointVictim) {
        environment.push_back("LATCHKEEP_TEST_KILL_AT_POINT=" + std::string(worker.place->name));
        environment.push_back("LATCHKEEP_TEST_KILL_AT_PASS=" + std::to_string(worker.pass));
    }
    const int output =
        ::open(worker.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0) {
        std::fprintf(stderr, "cannot write %s: %s\n", worker.outputPath.c_str(),
                     std::strerror(errno));
        std::exit(2);
    }
    const pid_t pid = spawnPhp(
        options, worker.wwwData,
        worker.role == Worker::PointVictim ? "latchkeep_killable.so" : "latchkeep.so", segment,
        {countFile, holderFile, std::to_string(kTimes)}, environment, go, output, ready);
    ::close(output);
    return pid;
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
    int victims[3] = {};       // by role: none, timed, at a kill point
    int victimsKilled[3] = {}; // of them, killed as planned
    int undone = 0;            // dead holders' changes that others undid
    double seconds = 0;
    double longest = 0;
};

// The process that holds names through a round.
class NameHolder {
public:
    NameHolder(const Options& options, bool wwwData, const std::string& segment) {
        int input[2], output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
            std::perror("pipe");
            std::exit(2);
        }
        pid_ = spawnPhp(options, wwwData, "latchkeep.so", segment,
                        {"hold", std::to_string(options.heldNames)},
                        {"LATCHKEEP_CRASH_LOG=" + logFileOf(options, -1)}, input[0], output[1], -1);
        ::close(input[0]);
        ::close(output[1]);
        input_ = input[1];
        output_ = output[0];
    }

    // What it said until its first line's end, or until the time ran out.
    std::string firstLine(int seconds) {
        std::string said;
        const Clock::time_point until = Clock::now() + std::chrono::seconds(seconds);
        while (said.find('\n') == std::string::npos && Clock::now() < until) {
            pollfd wait{output_, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0)
                continue;
            char buffer[256];
            const ssize_t got = ::read(output_, buffer, sizeof buffer);
            if (got <= 0)
                break;
            said.append(buffer, static_cast<std::size_t>(got));
        }
        rest_ =
            said.substr(said.find('\n') == std::string::npos ? said.size() : said.find('\n') + 1);
        return said.substr(0, said.find('\n'));
    }

    // Ends its input and waits for it, at most until `until`: what went wrong, or nothing.
    std::optional<std::string> finish(Clock::time_point until) {
        ::close(input_);
        int status = 0;
        bool ended = false;
        while (!(ended = ::waitpid(pid_, &status, WNOHANG) == pid_) && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!ended) {
            const std::string state = runningState(pid_);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            ::close(output_);
            return "the holder of names was still running at the bound (" + state + ")";
        }
        std::string said = rest_;
        char buffer[4096];
        for (ssize_t got; (got = ::read(output_, buffer, sizeof buffer)) > 0;)
            said.append(buffer, static_cast<std::size_t>(got));
        ::close(output_);
        if (WIFSIGNALED(status))
            return "the holder of names ended by " + signalName(WTERMSIG(status)) + "; said \"" +
                   oneLine(said) + "\"";
        if (WEXITSTATUS(status) != 0 || said != "done\n")
            return "the holder of names: exit " + std::to_string(WEXITSTATUS(status)) +
                   ", said \"" + oneLine(said) + "\"";
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string rest_;
};

// Runs one round; prints what went wrong when it failed.
bool runRound(const Options& options, int round, std::mt19937& random, Totals& totals) {
    const std::string work = options.root + "/work";
    const std::string locks = options.root + "/locks";
    const std::string logs = options.root + "/logs";
    const std::string dumps = options.root + "/product/etc/crashdumps";
    const std::string mutexFile = options.root + "/run/mutex/" + kMutexName;
    const std::string segment = options.segmentPrefix + "_" + std::to_string(round);

    // A round shares nothing with the one before: a named mutex, lock files, logs and a segment
    // of its own (those of the last round are gone with all its processes).
    for (const std::string& name : entriesOf(locks))
        ::unlink((locks + "/" + name).c_str());
    for (const std::string& name : entriesOf(logs))
        ::unlink((logs + "/" + name).c_str());
    ::unlink(mutexFile.c_str());
    writeFile(mutexFile, "", 0666);
    const std::string countFile = work + "/count";
    const std::string victimsCountFile = work + "/victims-count";
    const std::string holderFile = work + "/holder";
    writeFile(countFile, "0", 0666);
    writeFile(victimsCountFile, "0", 0666);
    writeFile(holderFile, "", 0666);
    const std::set<std::string> dumpsBefore = entriesOf(dumps);

    const int pointVictims = options.killable ? kPointVictims : 0;
    const int processes = kLockers + kTimedVictims + pointVictims;
    std::vector<int> order(processes);
    for (int i = 0; i < processes; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    std::vector<Worker> workers(processes);
    for (int i = 0; i < processes; ++i) {
        workers[i].index = i;
        workers[i].wwwData = i % 2 == 1;
        workers[i].outputPath = work + "/output-" + std::to_string(i);
    }
    std::uniform_int_distribution<long> delays(0, kKillWindowMicroseconds);
    std::uniform_int_distribution<std::size_t> places(0, std::size(kKillPlaces) - 1);
    for (int i = 0; i < kTimedVictims + pointVictims; ++i) {
        Worker& victim = workers[order[i]];
        if (i < kTimedVictims) {
            victim.role = Worker::TimedVictim;
            victim.killAfterMicroseconds = delays(random);
        } else {
            victim.role = Worker::PointVictim;
            victim.place = &kKillPlaces[places(random)];
            victim.pass = std::uniform_int_distribution<int>(1, victim.place->passes)(random);
        }
    }

    std::vector<std::string> failures;
    const Clock::time_point started = Clock::now();
    std::optional<NameHolder> holder;
    bool holding = false;
    if (options.heldNames > 0) {
        holder.emplace(options, round % 2 == 1, segment);
        const std::string held = holder->firstLine(60);
        holding = held == "held " + std::to_string(options.heldNames);
        if (!holding)
            failures.push_back("the holder of " + std::to_string(options.heldNames) +
                               " names said \"" + oneLine(held) + "\"");
    }

    int goPipe[2], readyPipe[2];
    if (::pipe2(goPipe, O_CLOEXEC) != 0 || ::pipe2(readyPipe, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    for (Worker& worker : workers)
        worker.pid = spawn(options, worker, segment, worker.victim() ? victimsCountFile : countFile,
                           holderFile, goPipe[0], readyPipe[1]);
    ::close(goPipe[0]);
    ::close(readyPipe[1]);

    // Every process has started PHP and waits for the go.
    int ready = 0;
    while (ready < processes) {
        pollfd wait{readyPipe[0], POLLIN, 0};
        if (::poll(&wait, 1, 30000) <= 0)
            break;
        char bytes[64];
        const ssize_t got = ::read(readyPipe[0], bytes, sizeof bytes);
        if (got <= 0)
            break;
        ready += static_cast<int>(got);
    }
    ::close(readyPipe[0]);
    ::close(goPipe[1]);

    const Clock::time_point until = Clock::now() + std::chrono::seconds(options.boundSeconds);
    for (int left = processes; left > 0 && Clock::now() < until;) {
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
    if (holder) {
        const std::optional<std::string> failure = holder->finish(until);
        if (failure && holding)
            failures.push_back(*failure);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    totals.seconds += seconds;
    totals.longest = std::max(totals.longest, seconds);

    if (ready < processes)
        failures.push_back("only " + std::to_string(ready) + " of " + std::to_string(processes) +
                           " processes got ready");
    std::vector<std::string> victims;
    for (const Worker& worker : workers) {
        const std::string said = readFile(worker.outputPath);
        const bool killed =
            worker.victim() && !worker.hung && WIFSIGNALED(worker.status) &&
            WTERMSIG(worker.status) == SIGKILL &&
            (worker.role != Worker::PointVictim ||
             said.find("killed at " + std::string(worker.place->name)) != std::string::npos);
        if (worker.victim()) {
            ++totals.victims[worker.role];
            totals.victimsKilled[worker.role] += killed ? 1 : 0;
            victims.push_back(std::string(worker.wwwData ? "www-data " : "root ") +
                              std::to_string(worker.index) + (killed ? " killed " : " to die ") +
                              worker.death() + (killed ? "" : ", ended on its own"));
            if (killed)
                continue;
        }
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
    const int expected = kLockers * kTimes;
    if (count != std::to_string(expected))
        failures.push_back("count " + count + " of " + std::to_string(expected));
    for (const std::string& name : entriesOf(dumps))
        if (dumpsBefore.count(name) == 0)
            failures.push_back("fault report " + name + reportSummary(dumps + "/" + name));
    int undone = 0;
    for (const std::string& name : entriesOf(logs)) {
        const std::string log = readFile(logs + "/" + name);
        undone += linesWith(log, kUndoneLine);
        if (linesWith(log, kBrokenJournalLine) > 0)
            failures.push_back("the log " + name + " says: \"" +
                               oneLine(log.substr(log.find(kBrokenJournalLine))) + "\"");
    }
    totals.undone += undone;

    // A segment left by the round goes: one whose last user could not remove it (root's, after a
    // last user of www-data), or one that nobody removed after the kills.
    ::unlink(("/dev/shm/" + segment).c_str());

    if (failures.empty())
        return true;
    ++totals.failedRounds;
    std::printf("round %d failed (%.2f s; %d changes of dead holders undone; victims: ", round + 1,
                seconds, undone);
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
                         "[--seed S] [--bound SECONDS] [--held N]\n");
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
        else if (option == "--held")
            options.heldNames = std::atoi(value);
        else
            usage();
    }
    if (options.root.empty() || options.segmentPrefix.empty() || options.rounds < 1 ||
        options.boundSeconds < 1 || options.heldNames < 0)
        usage();
    options.killable = ::access((options.root + "/latchkeep_killable.so").c_str(), R_OK) == 0;

    std::printf("%d rounds of %d processes (%d killed 0-%.0f ms after they map the segment, %d at "
                "a kill point inside a change), %d names held by another process, seed %u\n",
                options.rounds, kLockers + kTimedVictims + (options.killable ? kPointVictims : 0),
                kTimedVictims, kKillWindowMicroseconds / 1000.0,
                options.killable ? kPointVictims : 0, options.heldNames, options.seed);
    if (!options.killable)
        std::printf("no latchkeep_killable.so: no victim is killed at a kill point\n");
    std::fflush(stdout);
    std::mt19937 random(options.seed);
    Totals totals;
    for (int round = 0; round < options.rounds; ++round)
        runRound(options, round, random, totals);
    std::printf("victims killed after mapping: %d of %d; at a kill point: %d of %d (the others "
                "ended first); a round took %.2f s on average, %.2f s at most\n",
                totals.victimsKilled[Worker::TimedVictim], totals.victims[Worker::TimedVictim],
                totals.victimsKilled[Worker::PointVictim], totals.victims[Worker::PointVictim],
                totals.seconds / options.rounds, totals.longest);
    std::printf("changes of dead holders that others undid: %d (%.2f a round)\n", totals.undone,
                static_cast<double>(totals.undone) / options.rounds);
    std::printf("%d failed rounds of %d\n", totals.failedRounds, options.rounds);
    return totals.failedRounds == 0 ? 0 : 1;
}
