// Runs part of a test as another user of the machine (nobody), as a hostile local user's
// process would. Needs root; header-only, include it as "tests/support/other_user.h".
//
//   if (!tovix::test::canActAsOtherUser()) GTEST_SKIP() << "needs root";
//   const std::string said = tovix::test::runAsNobody([] { return std::string("done"); });
#pragma once

#include <functional>
#include <grp.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovix::test {

inline constexpr uid_t kNobodyUid = 65534;
inline constexpr gid_t kNobodyGid = 65534;

inline bool canActAsOtherUser() {
    return ::geteuid() == 0;
}

// In a child process: drops every group and becomes nobody; false when that fails.
inline bool becomeNobody() {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobodyGid, kNobodyGid, kNobodyGid) == 0 &&
           ::setresuid(kNobodyUid, kNobodyUid, kNobodyUid) == 0;
}

// Runs `run` in a child process, as nobody when asked, and hands back what it returned.
inline std::string runInChild(const std::function<std::string()>& run, bool asNobody) {
    int report[2];
    if (::pipe(report) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        const std::string result = !asNobody || becomeNobody() ? run() : "cannot become nobody";
        const bool written =
            ::write(report[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(report[1]);
    std::string result;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    return result;
}

inline std::string runAsNobody(const std::function<std::string()>& run) {
    return runInChild(run, true);
}

} // namespace tovix::test
