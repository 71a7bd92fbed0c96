/*
 * Helpers for tests of calls that fail half-way: a forked caller held back by two pipes until the
 * test gives the word, a helper holding names with gaps, a client that sweeps dead clients, a dead
 * holder's token, and the memory the segment settles at. The forked processes report over pipes,
 * and every wait on them is bounded or ends at end of pipe.
 */
#include "forked_caller.h"

#include "lm_lib/deadlock_detector/deadlock_detector.h"
#include "lm_lib/non_blocking_lock/shared/shared_multilock_container.h"
#include "local/dead_client_sweep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Polls every millisecond, so 60000 polls give about a minute before SIGABRT.
int waitBounded(pid_t child) {
    int status = 0;
    for (int waited = 0; ::waitpid(child, &status, WNOHANG) == 0; ++waited) {
        if (waited == 60000) {
            ADD_FAILURE() << "the forked caller hangs";
            ::kill(child, SIGABRT);
            ::waitpid(child, &status, 0);
            break;
        }
        ::usleep(1000);
    }
    // A child ended by SIGKILL (9) gives 137; one that exits normally gives its exit code.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

} // namespace

int runForkedCall(const std::function<void()>& prepare, const std::function<int()>& call,
                  const std::function<void()>& onPrepared, const std::function<void()>& onGo) {
    int ready[2];
    int go[2];
    EXPECT_EQ(0, ::pipe(ready));
    EXPECT_EQ(0, ::pipe(go));
    // The child writes one byte on `ready` after `prepare`, then blocks reading `go` until the
    // parent writes it.
    const pid_t child = ::fork();
    if (child == 0) {
        char byte = 'R';
        prepare();
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(go[0], &byte, 1);
        ::_exit(call());
    }
    ::close(ready[1]);
    ::close(go[0]);
    char byte = 0;
    // The parent closed its write end of `ready`, so a child that dies before reporting makes this
    // read return 0: the hooks are skipped and the wait reports how it ended.
    if (::read(ready[0], &byte, 1) == 1) {
        if (onPrepared)
            onPrepared();
        EXPECT_EQ(1, ::write(go[1], &byte, 1));
        if (onGo)
            onGo();
    }
    ::close(ready[0]);
    ::close(go[1]);
    return waitBounded(child);
}

std::unique_ptr<HelperProcess> holdNamesWithGaps(int names) {
    const std::string count = std::to_string(names);
    auto holder = std::make_unique<HelperProcess>(
        std::vector<std::string>{"hold-names", count, "many/", "with-gaps"});
    EXPECT_EQ("held " + count, holder->readLine(std::chrono::seconds(120)));
    return holder;
}

LatchKeepClientPtr sweepingClient() {
    // A zero interval makes this registration sweep; the hour restored afterwards keeps later
    // clients from sweeping.
    DeadClientSweep::setInterval(std::chrono::milliseconds(0));
    LatchKeepClientPtr client = createLatchKeepClient();
    DeadClientSweep::setInterval(std::chrono::hours(1));
    return client;
}

std::string leaveDeadHolder(int names) {
    int told[2];
    EXPECT_EQ(0, ::pipe(told));
    const pid_t child = ::fork();
    if (child == 0) {
        LatchKeepClientPtr client = createLatchKeepClient();
        LockRequestSet requests;
        for (int i = 0; i < names; ++i)
            requests.emplace("dead/resource" + std::to_string(i), EXCLUSIVE);
        const std::string token =
            client->getLockQuery(requests, 0)->lock("") == LOCKED ? client->getToken() : "";
        (void)!::write(told[1], token.data(), token.size());
        ::raise(SIGKILL);
    }
    ::close(told[1]);
    std::string token;
    char buffer[128];
    // Reads until end of file, which comes once the child is dead, since the parent has closed its
    // own write end.
    for (ssize_t got; (got = ::read(told[0], buffer, sizeof buffer)) > 0;)
        token.append(buffer, static_cast<std::size_t>(got));
    ::close(told[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_FALSE(token.empty()) << "the client that was to die holding names did not lock them";
    return token;
}

std::uint32_t settledMemoryInUse(LatchKeepClientInterface& client, ShmDefine::Segment& segment) {
    DeadlockDetector& detector =
        segment.find<SharedMultiLockContainer>("SharedLockContainer").first->detector();
    // Clears until the used memory stops changing, since one clear removes only part of the
    // graph's vertices.
    for (std::uint32_t before = 0; before != client.getSizeUsedSharedMemory();) {
        before = client.getSizeUsedSharedMemory();
        detector.clear();
    }
    return client.getSizeUsedSharedMemory();
}
