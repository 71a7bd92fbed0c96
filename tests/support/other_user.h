// Another user, for the tests of what one user can do to another's files, folders and locks:
// the user "nobody" (group "nogroup") when the tests run as root, reached through setpriv.
// Header-only; include it as "tests/support/other_user.h".
//
//   const auto other = tovix::test::otherUser();
//   if (!other) GTEST_SKIP() << "needs root, setpriv and the user nobody";
//   const ProgramRun run = tovix::test::runAsOtherUser("/usr/bin/flock", {"-n", lock, "true"});
#pragma once

#include "tests/support/program_run.h"

#include <grp.h>
#include <optional>
#include <pwd.h>
#include <string>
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

} // namespace tovix::test
