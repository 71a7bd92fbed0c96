/*
 * Guards who reaches the server's pipe. checkPipeFolder inspects the socket's folder without
 * following links and raises a vexception unless it is a directory of the effective user with mode
 * exactly 0700; a missing folder passes only on request. peerAllowed reads the connected peer's
 * user and process through the platform pipe layer, admits root or the server's own effective
 * user, and logs each refusal.
 */
#include "standins/tovixsrv/pipe_access.h"

#include "standins/tovixsrv/service_log.h"

#include "platform/errors.h"
#include "platform/named_pipe.h"
#include "platform/text.h"
#include "runtime/format.h"
#include "runtime/vexception.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tovixsrv {

// The folder is closed to everyone else, so that nobody else reaches, replaces or watches the
// socket.
void checkPipeFolder(const std::string& folder, bool mayBeMissing) {
    struct stat info {};
    // lstat rather than stat, so a symbolic link to a private folder is judged as a link, fails
    // S_ISDIR and is refused.
    if (::lstat(folder.c_str(), &info) != 0) {
        if (errno == ENOENT && mayBeMissing)
            return;
        throwOsError((L"Unable to check the pipe folder " + platform::utf8ToWide(folder)).c_str(),
                     platform::errorFromErrno(errno), VPLACE(L"", "tovixsrv::checkPipeFolder"));
    }
    // Masking with 07777 keeps the setuid, setgid and sticky bits, so 02700 or 01700 is refused
    // just as 0750 is.
    const unsigned mode = info.st_mode & 07777;
    if (S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && mode == 0700)
        return;
    throw vexception(format(L"The pipe folder %S is %s of user %u with mode %04o; tovixsrv serves "
                            L"only from a folder of its own user (%u) with mode 0700: remove "
                            L"that folder or give it to this user with mode 0700",
                            folder.c_str(), S_ISDIR(info.st_mode) ? L"a folder" : L"no folder",
                            static_cast<unsigned>(info.st_uid), mode,
                            static_cast<unsigned>(::geteuid())),
                     VPLACE(L"", "tovixsrv::checkPipeFolder"));
}

// Only this user and root are served: anyone else could read and change the passwords.
bool peerAllowed(const Con::Pipe& pipe) {
    uid_t uid = 0;
    pid_t pid = 0;
    // When the peer's credentials cannot be read, the client is refused rather than assumed to be
    // this user.
    if (!platform::pipePeerCredentials(pipe.handle(), &uid, &pid)) {
        logLine("refused a client whose user cannot be told");
        return false;
    }
    if (uid == 0 || uid == ::geteuid())
        return true;
    logLine("refused a client of user " + std::to_string(uid) + " (process " + std::to_string(pid) +
            "): only user " + std::to_string(::geteuid()) + " and root are served");
    return false;
}

} // namespace tovixsrv
