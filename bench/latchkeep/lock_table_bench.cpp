// What a lock costs as the machine's lock table fills, through the engine's public calls:
//   held-elsewhere  lock+unlock of one name while another process holds 0 / 100 / 5,000 names
//   unlock-all      one client locks 20 / 290 / 5,000 names (a call each), then unlockAll: the
//                   cost per name of both, and the segment's bytes per held name
//   churn           8 processes each lock 20 fresh names (a call each) and unlockAll, in a loop
// A row whose names the segment cannot hold says where it was refused. With "detector", the
// deadlock detector is on as the README sets it up (check_period=1, clear_period=1): every request
// searches the wait-for graph, which holds every name held.
//   build/bench/latchkeep/lock_table_bench [iterations] [held-elsewhere|unlock-all|churn|all]
//   [detector]

#include "bench_machine.h"

#include "lm_lib/interfaces.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Locks `count` names made by `name` (index -> name), a query and a call each; empty when all
// are held, else where and why the engine refused.
template <typename Name>
std::string lockNames(LatchKeepClientInterface& client, int count, Name name) {
    for (int i = 0; i < count; ++i) {
        try {
            if (client.getLockQuery({{name(i), EXCLUSIVE}}, 0)->lock("") != LOCKED)
                return "not locked at name " + std::to_string(i);
        } catch (const std::exception& e) {
            return "refused at name " + std::to_string(i) + ": " + e.what();
        }
    }
    return {};
}

std::string numbered(const char* prefix, int i) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%06d", prefix, i);
    return text;
}

// Nanoseconds per call of `operation`, best of three rounds.
template <typename Operation> double nsPerCall(int iterations, Operation operation) {
    double best = 1e300;
    for (int round = 0; round < 3; ++round) {
        const long long start = nowNs();
        for (int i = 0; i < iterations; ++i)
            operation();
        best = std::min(best, double(nowNs() - start) / iterations);
    }
    return best;
}

// A child process whose client holds `count` names until this object goes.
class HolderProcess {
public:
    explicit HolderProcess(int count) {
        int report[2];
        int release[2];
        if (::pipe(report) != 0 || ::pipe(release) != 0)
            std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(report[0]);
            ::close(release[1]);
            std::string said;
            {
                LatchKeepClientPtr holder = createLatchKeepClient();
                said = lockNames(*holder, count, [](int i) { return numbered("held", i); });
                said += '\n';
                (void)!::write(report[1], said.data(), said.size());
                char ignored;
                (void)!::read(release[0], &ignored, 1); // until the parent closes it
            }
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(release[0]);
        releaseFd_ = release[1];
        char chunk[512];
        ssize_t n;
        while ((n = ::read(report[0], chunk, sizeof chunk)) > 0) {
            refusal_.append(chunk, static_cast<std::size_t>(n));
            if (refusal_.back() == '\n')
                break;
        }
        ::close(report[0]);
        if (!refusal_.empty())
            refusal_.pop_back();
    }
    ~HolderProcess() {
        ::close(releaseFd_);
        ::waitpid(pid_, nullptr, 0);
    }
    HolderProcess(const HolderProcess&) = delete;
    HolderProcess& operator=(const HolderProcess&) = delete;

    // Empty when it holds them all.
    const std::string& refusal() const { return refusal_; }

private:
    pid_t pid_;
    int releaseFd_;
    std::string refusal_;
};

// The rows are measured in turn three times, so that a change of the machine's load meets all
// of them; each row gives its best.
void heldElsewhere(int iterations) {
    std::printf("lock+unlock of one name while another process holds names, %d iterations, "
                "best of 3 turns\n",
                iterations);
    LatchKeepClientPtr client = createLatchKeepClient();
    LockQueryPtr query = client->getLockQuery({{"bench/resource", EXCLUSIVE}}, 0);
    const std::vector<int> counts{0, 100, 5000};
    std::vector<double> best(counts.size(), 1e300);
    std::vector<std::string> refusals(counts.size());
    for (int turn = 0; turn < 3; ++turn) {
        for (std::size_t row = 0; row < counts.size(); ++row) {
            const HolderProcess holder(counts[row]);
            refusals[row] = holder.refusal();
            if (!refusals[row].empty())
                continue;
            best[row] = std::min(best[row], nsPerCall(iterations, [&] {
                                     query->lock("");
                                     query->unlock();
                                 }));
        }
    }
    for (std::size_t row = 0; row < counts.size(); ++row) {
        if (!refusals[row].empty())
            std::printf("  %5d held elsewhere: %s\n", counts[row], refusals[row].c_str());
        else
            std::printf("  %5d held elsewhere: %8.0f ns per lock+unlock, %5.2f x none held\n",
                        counts[row], best[row], best[row] / best[0]);
    }
    std::fflush(stdout);
}

void unlockAll() {
    std::printf("one client locks N names (a call each), then unlockAll\n");
    std::printf("  %6s %14s %16s %16s %14s\n", "N", "lock ns/name", "unlockAll ns", "ns per name",
                "bytes/name");
    LatchKeepClientPtr client = createLatchKeepClient();
    for (int count : {20, 290, 5000}) {
        const int rounds = std::max(5, 20000 / count);
        const std::uint32_t baseline = client->getSizeUsedSharedMemory();
        std::vector<long long> lockNs;
        std::vector<long long> unlockNs;
        std::uint32_t bytesHeld = 0;
        std::string refusal;
        for (int round = 0; round < rounds && refusal.empty(); ++round) {
            const long long start = nowNs();
            refusal = lockNames(*client, count, [](int i) { return numbered("name", i); });
            const long long locked = nowNs();
            bytesHeld = client->getSizeUsedSharedMemory() - baseline;
            const long long released = nowNs();
            client->unlockAll();
            unlockNs.push_back(nowNs() - released);
            lockNs.push_back(locked - start);
        }
        if (!refusal.empty()) {
            std::printf("  %6d %s\n", count, refusal.c_str());
            continue;
        }
        std::sort(lockNs.begin(), lockNs.end());
        std::sort(unlockNs.begin(), unlockNs.end());
        const long long medianUnlock = unlockNs[unlockNs.size() / 2];
        std::printf("  %6d %14.0f %16lld %16.0f %14.0f\n", count,
                    double(lockNs[lockNs.size() / 2]) / count, medianUnlock,
                    double(medianUnlock) / count, double(bytesHeld) / count);
        std::fflush(stdout);
    }
}

void churn(int iterations) {
    constexpr int kProcesses = 8;
    constexpr int kNames = 20;
    const int rounds = std::max(10, iterations / kNames);
    LatchKeepClientPtr keeper = createLatchKeepClient(); // keeps the segment between runs
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
        best = std::min(best, runTogether(kProcesses, [&](int process, const auto& startTogether) {
                            LatchKeepClientPtr client = createLatchKeepClient();
                            startTogether();
                            for (int round = 0; round < rounds; ++round) {
                                const std::string prefix = "c" + std::to_string(process) + "_" +
                                                           std::to_string(round) + "_";
                                const std::string refusal = lockNames(*client, kNames, [&](int i) {
                                    return prefix + std::to_string(i);
                                });
                                if (!refusal.empty()) {
                                    std::printf("  process %d, round %d: %s\n", process, round,
                                                refusal.c_str());
                                    break;
                                }
                                client->unlockAll();
                            }
                        }));
    }
    std::printf("churn: %d processes x %d fresh names, lock then unlockAll, %d rounds each: "
                "%.0f locks per second (best of 3 runs)\n",
                kProcesses, kNames, rounds, double(kProcesses) * kNames * rounds / best);
}

} // namespace

int main(int argc, char** argv) {
    const int iterations = argc > 1 ? std::atoi(argv[1]) : 20000;
    const std::string only = argc > 2 ? argv[2] : "all";
    const std::string detector = argc > 3 ? argv[3] : "";
    if (iterations <= 0 ||
        (only != "all" && only != "held-elsewhere" && only != "unlock-all" && only != "churn") ||
        (!detector.empty() && detector != "detector")) {
        std::fprintf(stderr,
                     "usage: %s [iterations, above 0] [held-elsewhere|unlock-all|churn|all] "
                     "[detector]\n",
                     argv[0]);
        return 2;
    }
    const BenchMachine machine;
    if (!detector.empty()) {
        // read when the segment is made
        ConfigStore::set("deadlock.check_period", "1");
        ConfigStore::set("deadlock.clear_period", "1");
    }
    const auto wanted = [&](const char* phase) { return only == "all" || only == phase; };
    if (wanted("held-elsewhere"))
        heldElsewhere(iterations);
    if (wanted("unlock-all"))
        unlockAll();
    if (wanted("churn"))
        churn(iterations);
    return 0;
}
