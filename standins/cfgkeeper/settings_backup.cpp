/*
 * Makes the settings backup: it claims a fresh private folder under the product root, then copies
 * the registry file and the service settings file into it byte for byte as new 0600 files. Each
 * failure becomes a std::runtime_error that carries the path and the system's reason, so main only
 * prints what() and exits with 1.
 */
#include "standins/cfgkeeper/settings_backup.h"

#include "platform/regfile/reg_text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace cfgkeeper {
namespace {

// This reads errno, so it must come straight after the call that failed; a caller with no failing
// call sets errno itself first.
[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// A new folder of the owner's only, named after the time; a name taken already gets "_2", ...
std::string makeBackupFolder(const std::string& parent) {
    // An error_code is used instead of an exception so the message names the parent folder; an
    // existing parent is not an error.
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error)
        throw std::runtime_error("cannot create " + parent + ": " + error.message());
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    // mkdir claims a name atomically, so two runs in the same second never share a folder: the
    // second gets the stamp plus "_2", a third "_3". Any error other than EEXIST ends the loop by
    // throwing.
    for (int attempt = 1;; ++attempt) {
        const std::string folder =
            parent + "/" + stamp + (attempt == 1 ? "" : "_" + std::to_string(attempt));
        if (::mkdir(folder.c_str(), 0700) == 0)
            return folder;
        if (errno != EEXIST)
            fail("cannot create", folder);
    }
}

// Copies source to a new file of the owner's only; false when source does not exist.
bool copyPrivate(const std::string& source, const std::string& target) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        if (errno == ENOENT)
            return false;
        fail("cannot read", source);
    }
    // O_EXCL makes the copy fail rather than write into a file that is already there.
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        fail("cannot create", target);
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        // A short write counts as a failure, the same as a read error.
        if (n < 0 || ::write(out, buffer, static_cast<size_t>(n)) != n) {
            ::close(in);
            ::close(out);
            fail("cannot copy to", target);
        }
    }
    ::close(in);
    // close can report a write error the system deferred, so its result decides whether the copy
    // succeeded.
    if (::close(out) != 0)
        fail("cannot write", target);
    return true;
}

} // namespace

std::string serviceSettingsPath() {
    const char* path = std::getenv("TOVIX_SRV_CONFIG");
    return path != nullptr && *path != '\0' ? path : "/etc/tovix/tovixsrv.conf";
}

std::string backupSettings(const std::string& productRoot) {
    const std::string folder = makeBackupFolder(productRoot + "/admin/backup/settings");
    if (!copyPrivate(regfile::filePath(), folder + "/registry.reg")) {
        // copyPrivate returned false without a failing call, so errno is set to give the message
        // its reason.
        errno = ENOENT;
        fail("cannot read", regfile::filePath());
    }
    copyPrivate(serviceSettingsPath(), folder + "/tovixsrv.conf");
    return folder;
}

} // namespace cfgkeeper
