// Lock engine benchmark beside its peers on one machine:
//   uncontended  one process locks and unlocks one resource
//   contended    P processes (1..16) lock and unlock one resource exclusively; total rate
//   wake-up      a waiter blocked on a resource; time from the holder's release to the
//                waiter's return (median)
// Peers: flock on a file (open+flock+close, and on a kept descriptor) and a robust
// process-shared pthread mutex in shared memory. The engine runs in a private machine
// (temporary registry, lock folder and segment).

#include "bench_machine.h"

#include "lm_lib/interfaces.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// One way to take and give back the machine-wide lock of one resource, per process.
struct Peer {
    const char* name;
    std::function<void()> setUpInProcess; // after fork, before the first lock
    std::function<void()> lock;
    std::function<void()> unlock;
    std::function<void()> tearDownInProcess;
};

struct SharedArea {
    pthread_mutex_t mutex;
    std::atomic<int> ready;
    std::atomic<int> go;
    std::atomic<long long> releasedAt;
    std::atomic<long long> wakeNs[1024];
};

SharedArea* area = nullptr;
std::string flockPath;

void makeSharedArea() {
    void* memory = ::mmap(nullptr, sizeof(SharedArea), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    area = new (memory) SharedArea;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&area->mutex, &attributes);
}

// Per-process state of the peers.
LatchKeepClientPtr client;
LockQueryPtr query;
int keptFd = -1;
int openedFd = -1;

std::vector<Peer> peers() {
    return {
        {"latchkeep (lock+unlock)",
         [] {
             client = createLatchKeepClient();
             query = client->getLockQuery({{"bench/resource", EXCLUSIVE}}, 0);
         },
         [] { query->lock(""); }, [] { query->unlock(); },
         [] {
             query.reset();
             client.reset();
         }},
        {"flock (open+flock+close)", [] {},
         [] {
             openedFd = ::open(flockPath.c_str(), O_RDONLY | O_CLOEXEC);
             ::flock(openedFd, LOCK_EX);
         },
         [] { ::close(openedFd); }, [] {}},
        {"flock (kept descriptor)",
         [] { keptFd = ::open(flockPath.c_str(), O_RDONLY | O_CLOEXEC); },
         [] { ::flock(keptFd, LOCK_EX); }, [] { ::flock(keptFd, LOCK_UN); },
         [] { ::close(keptFd); }},
        {"robust pthread mutex", [] {},
         [] {
             if (pthread_mutex_lock(&area->mutex) == EOWNERDEAD)
                 pthread_mutex_consistent(&area->mutex);
         },
         [] { pthread_mutex_unlock(&area->mutex); }, [] {}},
    };
}

void uncontended(const Peer& peer, int iterations) {
    inChildren(1, [&](int) {
        peer.setUpInProcess();
        for (int i = 0; i < iterations / 10; ++i) { // warm up
            peer.lock();
            peer.unlock();
        }
        const long long start = nowNs();
        for (int i = 0; i < iterations; ++i) {
            peer.lock();
            peer.unlock();
        }
        const double perOp = double(nowNs() - start) / iterations;
        std::printf("  %-28s %10.0f ns per lock+unlock\n", peer.name, perOp);
        std::fflush(stdout);
        peer.tearDownInProcess();
    });
}

void contended(const Peer& peer, int processes, int iterations) {
    const int each = std::max(1, iterations / processes);
    const double seconds = runTogether(processes, [&](int, const auto& startTogether) {
        peer.setUpInProcess();
        startTogether();
        for (int n = 0; n < each; ++n) {
            peer.lock();
            peer.unlock();
        }
        peer.tearDownInProcess();
    });
    std::printf("  %-28s %2d processes %10.0f lock+unlock per second\n", peer.name, processes,
                each * processes / seconds);
    std::fflush(stdout);
}

// The holder releases while the waiter is blocked; the waiter notes when it got the lock.
void wakeUp(const Peer& peer, int rounds) {
    rounds = std::min(rounds, 1024);
    area->go = 0; // each peer's rounds count from the start
    area->ready = 0;
    inChildren(2, [&](int role) {
        peer.setUpInProcess();
        for (int round = 0; round < rounds; ++round) {
            if (role == 0) {
                peer.lock();
                area->go = round + 1;
                while (area->ready != round + 1)
                    ::sched_yield();
                ::usleep(2000); // the waiter is asleep in its lock call by now
                area->releasedAt = nowNs();
                peer.unlock();
                while (area->go != -(round + 1))
                    ::sched_yield();
            } else {
                while (area->go != round + 1)
                    ::sched_yield();
                area->ready = round + 1;
                peer.lock();
                area->wakeNs[round] = nowNs() - area->releasedAt;
                peer.unlock();
                area->go = -(round + 1);
            }
        }
        peer.tearDownInProcess();
    });
    std::vector<long long> samples(rounds);
    for (int i = 0; i < rounds; ++i)
        samples[i] = area->wakeNs[i];
    std::sort(samples.begin(), samples.end());
    std::printf("  %-28s median %8.1f us, 90th percentile %8.1f us\n", peer.name,
                samples[rounds / 2] / 1000.0, samples[rounds * 9 / 10] / 1000.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const int iterations = argc > 1 ? std::atoi(argv[1]) : 20000;
    const std::string only = argc > 2 ? argv[2] : ""; // uncontended, contended or wake-up
    const BenchMachine machine;
    flockPath = machine.root() + "/bench.flock";
    ::close(::open(flockPath.c_str(), O_CREAT | O_RDONLY, 0600));
    makeSharedArea();
    const auto all = peers();

    const auto wanted = [&](const char* phase) { return only.empty() || only == phase; };
    if (wanted("uncontended")) {
        std::printf("uncontended, %d iterations\n", iterations);
        std::fflush(stdout);
        for (const Peer& peer : all)
            uncontended(peer, iterations);
    }
    if (wanted("contended")) {
        std::printf("contended throughput, %d lock+unlock in all\n", iterations);
        std::fflush(stdout);
        for (int processes : {1, 2, 4, 8, 16}) {
            for (const Peer& peer : all)
                contended(peer, processes, iterations);
        }
    }
    if (wanted("wake-up")) {
        std::printf("wake-up latency, 200 rounds\n");
        std::fflush(stdout);
        for (const Peer& peer : all)
            wakeUp(peer, 200);
    }
    return 0;
}
