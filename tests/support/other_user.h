// Another user of the machine (nobody, group nogroup), for the tests of what one user can do to
// another's files, folders and locks, as a hostile local user's process would. Needs root;
// header-only, include it as "tests/support/other_user.h".
//
// A program run as that user, through setpriv:
//   const auto other = tovix::test::otherUser();
//   if (!other) GTEST_SKIP() << "needs root, setpriv and the user nobody";
//   const ProgramRun run = tovix::test::runAsOtherUser("/usr/bin/flock", {"-n", lock, "true"});
// Part of a test run in a child process as that user:
//   if (!tovix::test::canActAsOtherUser()) GTEST_SKIP() << "needs root";
//   const std::string said = tovix::test::runAsNobody([] { return std::string("done"); });
#pragma once

#include "tests/support/program_run.h"

#include <functional>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tovix::test {

struct OtherUser {
    uid_t uid;
    gid_t gid;
};

// nobody, when the tests run as root and setpriv is there; else nothing.
inline std::optional<OtherUser> otherUser() {
    const passwd* user = ::getpwnam("nobody");
    const group* users = ::getgrnam("nogroup");
    if (::geteuid() != 0 || user == nullptr || users == nullptr ||
        ::access("/usr/bin/setpriv", X_OK) != 0)
        return std::nullopt;
    return OtherUser{user->pw_uid, users->gr_gid};
}

// The program run as that user, with the test's environment.
inline ProgramRun runAsOtherUser(const std::string& program,
                                 const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                        program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProgram("/usr/bin/setpriv", command);
}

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
