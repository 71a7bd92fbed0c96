/*
 * Holds a run's session folder and the log files in it. SessionFiles keeps the session folder and
 * its archives subfolder open and opens log files through them. It keeps their descriptors and
 * hands out /proc/self/fd paths, so log4cpp writes to files already opened here.
 * SessionLifetimeController installs one SessionFiles as theSession and deletes it at the end.
 * Path joining and shell-style quoting for logged arguments follow.
 */
#include "dumpseal/commons/session.h"

#include <boost/filesystem/operations.hpp>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "dumpseal/commons/ParamSource.h"
#include "dumpseal/commons/error_kinds.h"
#include "platform/own_files.h"
#include "standins/kdxqmtutils/kdxqmtutils.h"

namespace fs = boost::filesystem;

namespace tovix {

SessionFiles* theSession = nullptr;

namespace {
const mode_t kSessionDirMode = 0750;

// A folder of the session held, or UnableToCreateSession: the refusal's text when the folder is
// another user's or reached through one, else the failure to make it.
void holdSessionFolder(platform::HeldFolder& folder, const std::string& path, const char* failure) {
    // An empty refusal means the folder is now held open in folder.
    const std::string refusal =
        folder.open(path, platform::HeldFolder::LastOwner::User, true, kSessionDirMode);
    if (refusal.empty())
        return;
    // EPERM selects the refusal text, which names whose folder blocked the way; any other failure
    // reports the fixed message passed in.
    if (errno == EPERM)
        TOVIX_THROW(UnableToCreateSession) % refusal;
    TOVIX_THROW(UnableToCreateSession) % failure;
}

std::string descriptorName(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}
} // namespace

SessionFiles::SessionFiles(const std::string& sessionDir) : sessionDir_(sessionDir) {
    fs::path path(sessionDir);
    path.make_preferred();
    holdSessionFolder(session_, path.string(), "Unable to create session directory");
    // The archives path is built from the held session folder, so it must be opened after
    // session_.
    holdSessionFolder(archives_, session_.pathOf("archives"),
                      "Unable to create session archives directory");
}

SessionFiles::~SessionFiles() {
    // Descriptors claimed for log4cpp stay open for the session's whole lifetime and close only
    // here, so theSession must outlive logging.
    for (const int fd : claimed_)
        ::close(fd);
}

std::string SessionFiles::kept(int fd) {
    claimed_.push_back(fd);
    return descriptorName(fd);
}

std::string SessionFiles::claimLogFiles() {
    for (const char* name : {"migration.log", "migration.log.debug"}) {
        const int fd = session_.openOwnLog(name);
        if (fd < 0) {
            // errno is saved before the message is built, because the calls that build it may
            // change errno.
            const int error = errno;
            TOVIX_THROW(UnableToCreateSession) %
                platform::own_files::fileRefusal(session_.pathOf(name), error);
        }
        claimed_.push_back(fd);
    }
    // The path goes through the session folder's descriptor, so it reaches the folder that was
    // opened. Example: descriptor 5 gives "/proc/self/fd/5/migration.log". The debug log is
    // claimed too, but only the main log's name is returned.
    return descriptorName(session_.descriptor()) + "/migration.log";
}

std::string SessionFiles::claimCustomLog(const std::string& path) {
    if (platform::own_files::leadsToStream(path)) { // CUSTOM_LOG=/dev/stderr
        const int fd = platform::own_files::openStreamInPlace(path);
        if (fd < 0) {
            const int error = errno;
            TOVIX_THROW(UnableToCreateSession) % platform::own_files::streamRefusal(path, error);
        }
        // kept records the descriptor for closing and returns its name, for example
        // "/proc/self/fd/7".
        return kept(fd);
    }
    platform::HeldFolder folder;
    std::string name;
    const std::string refusal = folder.openFolderOf(path, name);
    if (!refusal.empty())
        TOVIX_THROW(UnableToCreateSession) % refusal;
    // The log is opened inside the folder held just above, by the name openFolderOf filled in.
    const int fd = folder.openOwnLog(name);
    if (fd < 0) {
        const int error = errno;
        TOVIX_THROW(UnableToCreateSession) % platform::own_files::fileRefusal(path, error);
    }
    return kept(fd);
}

std::string SessionFiles::getLogFileName() const {
    return combinePaths(sessionDir_, "migration.log");
}

SessionLifetimeController::SessionLifetimeController(const std::string& sessionDir) {
    auto* session = new SessionFiles(sessionDir);
    // The new session is built before the old one is deleted, so a throwing constructor leaves the
    // previous theSession in place.
    delete theSession;
    theSession = session;
}

SessionLifetimeController::~SessionLifetimeController() {
    delete theSession;
    theSession = nullptr;
}

namespace files {

std::string getProductRootDir() {
    return getTovixParam("PRODUCT_ROOT_D");
}
std::string getProductDir() {
    return getTovixParam("PRODUCT_ROOT_D");
}
std::string getQmtLogConfigFileName() {
    return combinePaths(getQmtDir(), "log4cpp.properties");
}

} // namespace files

std::string sh_quote(const std::string& argument) {
    static const char* const kSpecial = "\"&<>[]{}^=;!'+,`~|";
    // A space or any listed character anywhere forces quoting; otherwise the argument is returned
    // unchanged.
    bool needsQuotes = false;
    for (unsigned char c : argument)
        if (std::isspace(c) || (c != '\0' && std::strchr(kSpecial, c)))
            needsQuotes = true;
    if (!needsQuotes)
        return argument;

    // Built from the end: a closing quote follows, so trailing backslashes are doubled.
    std::string built;
    bool quotePending = true;
    for (auto it = argument.rbegin(); it != argument.rend(); ++it) {
        built.insert(built.begin(), *it);
        if (*it == '"') {
            built.insert(built.begin(), '\\');
            // A backslash written just before an escaped quote must be doubled too, so pending is
            // set again.
            quotePending = true;
        } else if (*it == '\\') {
            if (quotePending)
                built.insert(built.begin(), '\\');
        } else {
            quotePending = false;
        }
    }
    return "\"" + built + "\"";
}

} // namespace tovix

std::string getQmtDir() {
    return combinePaths(tovix::files::getProductRootDir(), "QMT");
}

std::string combinePaths(const std::string& first, const std::string& second) {
    if (first.empty())
        return second;
    if (second.empty())
        return first;
    auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
    // Counts separators at the join. Example: "a" and "b" count 0 and give "a/b"; "a/" and "/b"
    // count 2, so one is dropped to give "a/b".
    const int atSeam = isSeparator(first.back()) + isSeparator(second.front());
    if (atSeam == 0)
        return first + "/" + second;
    if (atSeam == 1)
        return first + second;
    return first + second.substr(1);
}

// The three trailing int parameters are ignored; only the path reaches KDX_createDirectory, whose
// result is returned.
int make_dir(const std::string& path, int, int, int) {
    return KDX_createDirectory(path.c_str());
}

int make_dir(const boost::filesystem::path& path, int, int, int) {
    return make_dir(path.string());
}
