#pragma once
// The release victims of a crash-stress round: each locks many names of its own and is killed
// with SIGKILL inside the unlockAll that gives them back, at a random pass of a kill point of the
// crash-test module or at a random moment of the call.
#include "stress_options.h"

#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// A kill point of the engine and the passes an unlockAll of the run's release names makes
// through it.
struct ReleasePlace {
    std::string name;
    int passes;
};

// Counts the passes through each kill point that an unlockAll of options.releaseNames names
// makes beside as many names held by others as a round holds at most, with a process of the
// crash-test module (LATCHKEEP_TEST_KILL_AT_PASS=0) for each place: the places it passes, or
// nothing and why in `trouble`.
std::vector<ReleasePlace> countReleasePasses(const Options& options, std::string& trouble);

// Kills a release victim a drawn share into its unlockAll. The victim measures an unlockAll of
// its names (not its first, which takes longer), locks them again and, right before the unlockAll
// to be ended, writes the microseconds it took on its descriptor 4; the timer then waits that share
// of them and sends SIGKILL through a pidfd, so that a process reaped meanwhile is never mistaken
// for another.
class ReleaseTimer {
public:
    explicit ReleaseTimer(double share);
    ~ReleaseTimer();
    ReleaseTimer(const ReleaseTimer&) = delete;
    ReleaseTimer& operator=(const ReleaseTimer&) = delete;

    // The end the victim writes to, to give it as its descriptor 4.
    int descriptor() const { return write_; }
    // Waits for the victim's word in a thread of its own, once the victim is started.
    void start(pid_t pid);
    // Waits for that thread: the victim said its time and died or ended.
    void join();

    // After join: whether the signal was sent, and the times it went by (-1: never said).
    bool fired() const { return fired_; }
    long measuredMicroseconds() const { return measured_; }
    long delayMicroseconds() const { return delay_; }

private:
    void wait(int pidfd);

    double share_;
    int read_ = -1;
    int write_ = -1;
    std::thread thread_;
    bool fired_ = false;
    long measured_ = -1;
    long delay_ = -1;
};
