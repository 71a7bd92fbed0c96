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
// With --big-release N, two more (release victims, release_victims.h) lock N names of their own
// each and are killed inside the unlockAll that gives them back: one at a random pass of a kill
// point that the call passes (counted once before the rounds), the other at a random moment of the
// call (both by the timer without the crash-test module).
// With --held N, one more process (root's or www-data's, by turns) holds N names through the round.
// With --check-memory (implied by --big-release and --detector on), a keeper (segment_keeper.h)
// maps the segment from before the first process to after the last and then checks it.
// A round fails when a process that was not killed ended by a signal, said anything but "done",
// was still running after the bound, the count of the other 16 is not 160, the holder did not hold
// its names, an engine log has an error line, or, under the check of memory, the bytes in use once
// the ended clients are swept differ from those at the round's start or a fresh client is refused
// a name the victims held. Each process logs the engine's warnings (the logger "segment",
// configured by run.sh's latchkeep.ini) to a file of its own; the warnings that a dead holder's
// change was undone are counted. run.sh prepares the machine (see there) and starts this:
//   latchkeep_crash_stress --root DIR --segment PREFIX [--rounds N] [--seed S] [--bound SECONDS]
//                          [--held N] [--big-release N] [--detector on|off] [--check-memory]
#include "fault_report_summary.h"
#include "files_and_text.h"
#include "php_process.h"
#include "release_victims.h"
#include "segment_keeper.h"
#include "stress_options.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kLockers = 16;
constexpr int kTimedVictims = 4;
constexpr int kPointVictims = 2;
constexpr int kReleaseVictims = 2;
constexpr int kTimes = 10;
constexpr long kKillWindowMicroseconds = 3000;
// What the engine logs when a process takes the segment's mutex from a holder that died inside a
// change, and when it finds the journal broken.
constexpr const char* kUndoneLine = "A process ended inside a change of the shared segment";
constexpr const char* kBrokenJournalLine = "An undo record of the shared segment's journal";
// The segment of a round with release victims: the engine's default size, or what holds their
// names and the held ones a quarter over, not more: the journal takes an eighth of the segment,
// and an unlockAll whose records take much of it is what the release victims are there to end (a
// name takes about 300 bytes, 600 with the deadlock detector's graph).
constexpr long kMebibyte = 1L << 20;
constexpr long kDefaultSegmentBytes = 8 * kMebibyte;
constexpr long kNameBytes = 320;
constexpr long kNameBytesWithDetector = 640;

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

// One PHP process of a round.
struct Worker {
    enum Role { Locker, TimedVictim, PointVictim, ReleasePointVictim, ReleaseTimedVictim, Roles };
    int index = 0;
    bool wwwData = false;
    Role role = Locker;
    long killAfterMicroseconds = -1; // a timed victim's moment of death after its mapping
    std::string place;               // a victim's place and pass of death at a kill point
    int pass = 0;
    int passes = 0;                      // a release victim's passes through its place in all
    std::unique_ptr<ReleaseTimer> timer; // a release victim's killer by time
    double share = 0;                    // its moment as a share of the unlockAll's time
    pid_t pid = -1;
    std::string outputPath;
    bool reaped = false;
    bool hung = false;
    std::string hungState; // what it was doing when the bound ended it
    int status = 0;

    bool victim() const { return role != Locker; }
    bool atKillPoint() const { return role == PointVictim || role == ReleasePointVictim; }

    std::string name() const {
        return std::string(wwwData ? "www-data" : "root") + (victim() ? " victim " : " locker ") +
               std::to_string(index) + " (pid " + std::to_string(pid) + ")";
    }

    // When and how a victim was to die.
    std::string death(const Options& options) const {
        char text[160];
        const std::string release =
            "in an unlockAll of " + grouped(options.releaseNames) + " names";
        if (role == PointVictim)
            std::snprintf(text, sizeof text, "at %s, pass %d", place.c_str(), pass);
        else if (role == TimedVictim)
            std::snprintf(text, sizeof text, "%.2f ms after mapping",
                          killAfterMicroseconds / 1000.0);
        else if (role == ReleasePointVictim)
            std::snprintf(text, sizeof text, "%s at %s, pass %d of %d", release.c_str(),
                          place.c_str(), pass, passes);
        else if (timer->measuredMicroseconds() >= 0)
            std::snprintf(text, sizeof text, "%s, %.2f ms into one measured at %.2f ms",
                          release.c_str(), timer->delayMicroseconds() / 1000.0,
                          timer->measuredMicroseconds() / 1000.0);
        else
            std::snprintf(text, sizeof text, "%s, %.0f %% into it", release.c_str(), share * 100);
        return text;
    }

    // Whether it died as it was to.
    bool killedAsPlanned(const std::string& said) const {
        return victim() && !hung && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL &&
               (!atKillPoint() || said.find("killed at " + place) != std::string::npos) &&
               (role != ReleaseTimedVictim || timer->fired());
    }
};

struct Totals {
    int failedRounds = 0;
    int victims[Worker::Roles] = {};       // by role
    int victimsKilled[Worker::Roles] = {}; // of them, killed as planned
    int undone = 0;                        // dead holders' changes that others undid
    int roundsLosingBytes = 0;
    long mostBytesLost = 0;
    int roundsRefusingNames = 0;
    double seconds = 0;
    double longest = 0;
};

// Starts the worker's PHP: standard input the go pipe, output and errors its file, descriptor 3
// the ready pipe (and 4 a release victim's timer); a timed victim with the audit module that kills
// it, a victim at a kill point with the crash-test module (armed by the environment, or by the
// release victim itself right before its unlockAll).
pid_t spawn(const Options& options, const Worker& worker, const std::string& segment,
            const std::string& countFile, const std::string& holderFile, int go, int ready) {
    std::vector<std::string> environment{"LATCHKEEP_CRASH_LOG=" +
                                         logFileOf(options, std::to_string(worker.index))};
    std::vector<std::string> arguments{countFile, holderFile, std::to_string(kTimes)};
    std::vector<int> descriptors{ready};
    if (worker.role == Worker::TimedVictim) {
        environment.push_back("LD_AUDIT=" + options.root + "/kill_after_mapping.so");
        environment.push_back("LATCHKEEP_CRASH_KILL_AFTER_US=" +
                              std::to_string(worker.killAfterMicroseconds));
    } else if (worker.role == Worker::PointVictim) {
        environment.push_back("LATCHKEEP_TEST_KILL_AT_POINT=" + worker.place);
        environment.push_back("LATCHKEEP_TEST_KILL_AT_PASS=" + std::to_string(worker.pass));
    } else if (worker.role == Worker::ReleasePointVictim) {
        arguments = {"release", std::to_string(worker.index), std::to_string(options.releaseNames),
                     worker.place, std::to_string(worker.pass)};
    } else if (worker.role == Worker::ReleaseTimedVictim) {
        arguments = {"release", std::to_string(worker.index), std::to_string(options.releaseNames),
                     "timed"};
        descriptors.push_back(worker.timer->descriptor());
    }
    const int output =
        ::open(worker.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0) {
        std::fprintf(stderr, "cannot write %s: %s\n", worker.outputPath.c_str(),
                     std::strerror(errno));
        std::exit(2);
    }
    const pid_t pid = spawnPhp(options, worker.wwwData,
                               worker.atKillPoint() ? "latchkeep_killable.so" : "latchkeep.so",
                               segment, arguments, environment, go, output, descriptors);
    ::close(output);
    return pid;
}

// Chooses the round's victims among its processes at random, and how each is to die.
void castVictims(const Options& options, const std::vector<ReleasePlace>& releasePlaces,
                 std::mt19937& random, std::vector<Worker>& workers) {
    const int pointVictims = options.killable ? kPointVictims : 0;
    const int releaseVictims = options.releaseNames > 0 ? kReleaseVictims : 0;
    std::vector<int> order(workers.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    std::shuffle(order.begin(), order.end(), random);
    std::uniform_int_distribution<long> delays(0, kKillWindowMicroseconds);
    std::uniform_int_distribution<std::size_t> places(0, std::size(kKillPlaces) - 1);
    for (int i = 0; i < kTimedVictims + pointVictims; ++i) {
        Worker& victim = workers[order[i]];
        if (i < kTimedVictims) {
            victim.role = Worker::TimedVictim;
            victim.killAfterMicroseconds = delays(random);
        } else {
            const KillPlace& place = kKillPlaces[places(random)];
            victim.role = Worker::PointVictim;
            victim.place = place.name;
            victim.pass = std::uniform_int_distribution<int>(1, place.passes)(random);
        }
    }
    for (int i = 0; i < releaseVictims; ++i) {
        Worker& victim = workers[order[kTimedVictims + pointVictims + i]];
        if (i % 2 == 0 && !releasePlaces.empty()) {
            const ReleasePlace& place = releasePlaces[std::uniform_int_distribution<std::size_t>(
                0, releasePlaces.size() - 1)(random)];
            victim.role = Worker::ReleasePointVictim;
            victim.place = place.name;
            victim.passes = place.passes;
            victim.pass = std::uniform_int_distribution<int>(1, place.passes)(random);
        } else {
            victim.role = Worker::ReleaseTimedVictim;
            victim.share = std::uniform_real_distribution<double>(0, 1)(random);
            victim.timer = std::make_unique<ReleaseTimer>(victim.share);
        }
    }
}

// Runs one round; prints what went wrong when it failed.
bool runRound(const Options& options, const std::vector<ReleasePlace>& releasePlaces, int round,
              std::mt19937& random, Totals& totals) {
    const std::string work = options.root + "/work";
    const std::string logs = options.root + "/logs";
    const std::string dumps = options.root + "/product/etc/crashdumps";
    const std::string segment = options.segmentPrefix + "_" + std::to_string(round);

    // A round shares nothing with the one before: a named mutex, lock files, logs and a segment
    // of its own (those of the last round are gone with all its processes).
    renewMachine(options);
    const std::string countFile = work + "/count";
    const std::string victimsCountFile = work + "/victims-count";
    const std::string holderFile = work + "/holder";
    writeFile(countFile, "0", 0666);
    writeFile(victimsCountFile, "0", 0666);
    writeFile(holderFile, "", 0666);
    const std::set<std::string> dumpsBefore = entriesOf(dumps);

    const int processes = kLockers + kTimedVictims + (options.killable ? kPointVictims : 0) +
                          (options.releaseNames > 0 ? kReleaseVictims : 0);
    std::vector<Worker> workers(processes);
    for (int i = 0; i < processes; ++i) {
        workers[i].index = i;
        workers[i].wwwData = i % 2 == 1;
        workers[i].outputPath = work + "/output-" + std::to_string(i);
    }
    castVictims(options, releasePlaces, random, workers);

    std::vector<std::string> failures;
    const Clock::time_point started = Clock::now();
    std::optional<SegmentKeeper> keeper;
    if (options.checkMemory) {
        std::vector<int> releaseVictims;
        for (const Worker& worker : workers)
            if (worker.role == Worker::ReleasePointVictim ||
                worker.role == Worker::ReleaseTimedVictim)
                releaseVictims.push_back(worker.index);
        keeper.emplace(options, round % 2 == 0, segment, releaseVictims);
        if (const std::optional<std::string> trouble = keeper->start())
            failures.push_back(*trouble);
    }
    std::optional<Companion> holder;
    bool holding = false;
    if (options.heldNames > 0) {
        holder.emplace(options, round % 2 == 1, segment,
                       std::vector<std::string>{"hold", std::to_string(options.heldNames)},
                       "the holder of names", "holder");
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
    for (Worker& worker : workers) {
        worker.pid = spawn(options, worker, segment, worker.victim() ? victimsCountFile : countFile,
                           holderFile, goPipe[0], readyPipe[1]);
        if (worker.timer)
            worker.timer->start(worker.pid);
    }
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
    for (Worker& worker : workers)
        if (worker.timer)
            worker.timer->join();
    if (holder) {
        const std::optional<std::string> failure = holder->finish(until);
        if (failure && holding)
            failures.push_back(*failure);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    totals.seconds += seconds;
    totals.longest = std::max(totals.longest, seconds);
    if (keeper) {
        const SegmentKeeper::Findings found =
            keeper->finish(Clock::now() + std::chrono::seconds(options.boundSeconds));
        failures.insert(failures.end(), found.failures.begin(), found.failures.end());
        if (found.bytesLost != 0) {
            ++totals.roundsLosingBytes;
            totals.mostBytesLost = std::max(totals.mostBytesLost, found.bytesLost);
        }
        totals.roundsRefusingNames += found.namesRefused > 0 ? 1 : 0;
    }

    if (ready < processes)
        failures.push_back("only " + std::to_string(ready) + " of " + std::to_string(processes) +
                           " processes got ready");
    std::vector<std::string> victims;
    for (const Worker& worker : workers) {
        const std::string said = readFile(worker.outputPath);
        const bool killed = worker.killedAsPlanned(said);
        if (worker.victim()) {
            ++totals.victims[worker.role];
            totals.victimsKilled[worker.role] += killed ? 1 : 0;
            victims.push_back(std::string(worker.wwwData ? "www-data " : "root ") +
                              std::to_string(worker.index) + (killed ? " killed " : " to die ") +
                              worker.death(options) + (killed ? "" : ", ended on its own"));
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
                         "[--seed S] [--bound SECONDS] [--held N] [--big-release N] "
                         "[--detector on|off] [--check-memory]\n");
    std::exit(2);
}

Options readOptions(int argc, char** argv) {
    Options options;
    options.seed = std::random_device{}();
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--check-memory") {
            options.checkMemory = true;
            continue;
        }
        if (i + 1 >= argc)
            usage();
        const std::string value = argv[++i];
        if (option == "--root")
            options.root = value;
        else if (option == "--segment")
            options.segmentPrefix = value;
        else if (option == "--rounds")
            options.rounds = std::atoi(value.c_str());
        else if (option == "--seed")
            options.seed = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
        else if (option == "--bound")
            options.boundSeconds = std::atoi(value.c_str());
        else if (option == "--held")
            options.heldNames = std::atoi(value.c_str());
        else if (option == "--big-release")
            options.releaseNames = std::atoi(value.c_str());
        else if (option == "--detector" && (value == "on" || value == "off"))
            options.detector = value == "on";
        else
            usage();
    }
    if (options.root.empty() || options.segmentPrefix.empty() || options.rounds < 1 ||
        options.boundSeconds < 1 || options.heldNames < 0 || options.releaseNames < 0)
        usage();
    options.killable = ::access((options.root + "/latchkeep_killable.so").c_str(), R_OK) == 0;
    options.checkMemory = options.checkMemory || options.releaseNames > 0 || options.detector;
    if (options.releaseNames > 0) {
        const long names =
            options.heldNames + static_cast<long>(kReleaseVictims) * options.releaseNames;
        const long held = names * (options.detector ? kNameBytesWithDetector : kNameBytes);
        const long bytes = std::max(kDefaultSegmentBytes, held * 8 / 7 * 5 / 4);
        options.segmentBytes = (bytes + kMebibyte - 1) / kMebibyte * kMebibyte;
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = readOptions(argc, argv);
    std::printf("%d rounds of %d processes (%d killed 0-%.0f ms after they map the segment, %d at "
                "a kill point inside a change), %d names held by another process, seed %u\n",
                options.rounds,
                kLockers + kTimedVictims + (options.killable ? kPointVictims : 0) +
                    (options.releaseNames > 0 ? kReleaseVictims : 0),
                kTimedVictims, kKillWindowMicroseconds / 1000.0,
                options.killable ? kPointVictims : 0, options.heldNames, options.seed);
    if (!options.killable)
        std::printf("no latchkeep_killable.so: no victim is killed at a kill point\n");
    std::vector<ReleasePlace> releasePlaces;
    if (options.releaseNames > 0) {
        if (options.killable) {
            std::string trouble;
            releasePlaces = countReleasePasses(options, trouble);
            if (releasePlaces.empty()) {
                std::printf("%s\n", trouble.c_str());
                return 2;
            }
        }
        std::printf("%d release victims lock %s names each and are killed in the unlockAll that "
                    "gives them back: %s by a timer; segments of %s bytes\n",
                    kReleaseVictims, grouped(options.releaseNames).c_str(),
                    releasePlaces.empty() ? "all" : "one at a kill point, one",
                    grouped(options.segmentBytes).c_str());
        if (!releasePlaces.empty()) {
            std::printf("an unlockAll of them passes");
            for (std::size_t i = 0; i < releasePlaces.size(); ++i)
                std::printf("%s %s %s times", i == 0 ? "" : ",", releasePlaces[i].name.c_str(),
                            grouped(releasePlaces[i].passes).c_str());
            std::printf("\n");
        }
    }
    if (options.detector)
        std::printf("deadlock detector on (check_period=1, clear_period=1)\n");
    if (options.checkMemory)
        std::printf("a round also fails when the bytes in use, once the ended clients are swept, "
                    "differ from those at its start, or a fresh client is refused a victim's "
                    "name\n");
    std::fflush(stdout);
    std::mt19937 random(options.seed);
    Totals totals;
    for (int round = 0; round < options.rounds; ++round)
        runRound(options, releasePlaces, round, random, totals);
    std::printf("victims killed after mapping: %d of %d; at a kill point: %d of %d (the others "
                "ended first); a round took %.2f s on average, %.2f s at most\n",
                totals.victimsKilled[Worker::TimedVictim], totals.victims[Worker::TimedVictim],
                totals.victimsKilled[Worker::PointVictim], totals.victims[Worker::PointVictim],
                totals.seconds / options.rounds, totals.longest);
    if (options.releaseNames > 0)
        std::printf("release victims killed in their unlockAll: at a kill point %d of %d, by the "
                    "timer %d of %d (the others ended first)\n",
                    totals.victimsKilled[Worker::ReleasePointVictim],
                    totals.victims[Worker::ReleasePointVictim],
                    totals.victimsKilled[Worker::ReleaseTimedVictim],
                    totals.victims[Worker::ReleaseTimedVictim]);
    std::printf("changes of dead holders that others undid: %d (%.2f a round)\n", totals.undone,
                static_cast<double>(totals.undone) / options.rounds);
    if (options.checkMemory)
        std::printf("rounds that lost bytes of the segment: %d (at most %s bytes); rounds where a "
                    "fresh client was refused a victim's name: %d\n",
                    totals.roundsLosingBytes, grouped(totals.mostBytesLost).c_str(),
                    totals.roundsRefusingNames);
    std::printf("%d failed rounds of %d\n", totals.failedRounds, options.rounds);
    return totals.failedRounds == 0 ? 0 : 1;
}
