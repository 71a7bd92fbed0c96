#include "informer/interruption.h"

#include <atomic>
#include <csignal>

namespace informer {
namespace {

std::atomic<int> receivedSignal{0};
std::atomic<pid_t> runningGroup{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

void stopGroup(pid_t group) {
    if (group > 0)
        ::kill(-group, SIGKILL);
}

void onInterruption(int signal) {
    // Only async-signal-safe calls: the default action comes back for a second signal.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    ::sigaction(SIGINT, &defaultAction, nullptr);
    ::sigaction(SIGTERM, &defaultAction, nullptr);
    receivedSignal.store(signal);
    stopGroup(runningGroup.load());
}

} // namespace

void installInterruptionHandler() {
    struct sigaction action {};
    action.sa_handler = onInterruption;
    // Calls in progress go on: the wait for a tool ends because its group was stopped.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int interruptionSignal() {
    return receivedSignal.load();
}

void setRunningToolGroup(pid_t group) {
    runningGroup.store(group);
    if (receivedSignal.load() != 0)
        stopGroup(group);
}

} // namespace informer
