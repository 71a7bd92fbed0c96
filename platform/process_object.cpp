/*
 * Wraps a process in a waitable object built on a Linux pidfd, which polls readable once the
 * process ends. ProcessObject checks that readiness without blocking, reaps its own children
 * through waitid and caches their exit codes under its lock. When the last handle to a child goes
 * away while the child still runs, its pidfd is parked in a shared list, and reapEndedOrphans
 * drains the finished ones from it.
 */
#include "platform/process_object.h"

#include "platform/errors.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::mutex g_orphansLock;
std::vector<int> g_orphans; // pidfds of children whose handles closed before they ended

void keepOrphan(int pidfd) {
    std::lock_guard guard(g_orphansLock);
    g_orphans.push_back(pidfd);
}

class ProcessObject : public platform::WaitableObject {
public:
    ProcessObject(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    ~ProcessObject() override {
        // A child still running when its last handle closes is reaped by a later start.
        siginfo_t info{};
        // WNOWAIT tests without reaping. waitid succeeds only for a child of ours, so the pidfd of
        // a foreign process is closed at once instead of kept.
        if (!ended() &&
            ::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            keepOrphan(pidfd_);
        else
            ::close(pidfd_);
    }

    DWORD tryAcquire() override { return ended() ? WAIT_OBJECT_0 : WAIT_TIMEOUT; }
    int waitDescriptor() const override { return pidfd_; }
    pid_t pid() const { return pid_; }

    DWORD exitCode() {
        if (!ended())
            return STILL_ACTIVE;
        std::lock_guard guard(lock_);
        return exitCode_;
    }

private:
    // Whether the process has ended; reaps a child of ours and keeps its exit code.
    bool ended() {
        pollfd polled{pidfd_, POLLIN, 0};
        // A zero timeout makes this a non-blocking check.
        if (::poll(&polled, 1, 0) != 1)
            return false;
        std::lock_guard guard(lock_);
        if (!reaped_) {
            siginfo_t info{};
            if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG) == 0 &&
                info.si_pid != 0)
                exitCode_ = info.si_code == CLD_EXITED ? static_cast<DWORD>(info.si_status)
                                                       : 128 + static_cast<DWORD>(info.si_status);
            reaped_ = true;
        }
        return true;
    }

    pid_t pid_;
    int pidfd_;
    std::mutex lock_;
    bool reaped_ = false;
    DWORD exitCode_ = 0;
};

} // namespace

namespace platform {

HANDLE processHandle(pid_t pid) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        // ESRCH means no process has that pid.
        SetLastError(errno == ESRCH ? ERROR_INVALID_PARAMETER : errorFromErrno(errno));
        return nullptr;
    }
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    return makeHandle(std::make_shared<ProcessObject>(pid, pidfd));
}

void reapEndedOrphans() {
    std::lock_guard guard(g_orphansLock);
    // A zero si_pid after a successful waitid means the child is still running; any other outcome,
    // reaped or failed, closes the pidfd and drops it.
    std::erase_if(g_orphans, [](int pidfd) {
        siginfo_t info{};
        if (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) == 0 &&
            info.si_pid == 0)
            return false; // still running
        ::close(pidfd);
        return true;
    });
}

} // namespace platform

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
    const auto object = platform::objectOf<ProcessObject>(process);
    if (!object || exitCode == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = object->exitCode();
    return TRUE;
}

DWORD GetProcessId(HANDLE process) {
    const auto object = platform::objectOf<ProcessObject>(process);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(object->pid());
}
