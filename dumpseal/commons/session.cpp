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
const int kSessionDirMode = 0750;
const mode_t kLogFileMode = 0644; // as the log library makes its files

// The session's files are written by name, so another user must not be able to put a link or a
// file of theirs in the place of one: the folder is this user's, and others may not write it
// (or the sticky bit keeps them from replacing this user's files).
void refuseForeignFolder(const std::string& folder) {
    const std::string refusal = platform::own_files::folderRefusal(folder);
    if (!refusal.empty())
        TOVIX_THROW(UnableToCreateSession) % refusal;
}
} // namespace

SessionFiles::SessionFiles(const std::string& sessionDir) : sessionDir_(sessionDir) {
    fs::path path(sessionDir);
    path.make_preferred();
    if (!fs::exists(path))
        make_dir(sessionDir, 0, 0, kSessionDirMode);
    if (!fs::is_directory(path))
        TOVIX_THROW(UnableToCreateSession) % "Unable to create session directory";
    refuseForeignFolder(path.string());

    const fs::path archives = path / "archives";
    if (!fs::exists(archives))
        make_dir(archives, 0, 0, kSessionDirMode);
    if (!fs::is_directory(archives))
        TOVIX_THROW(UnableToCreateSession) % "Unable to create session archives directory";
    refuseForeignFolder(archives.string());
}

void SessionFiles::claimLogFile(const std::string& path) const {
    if (platform::own_files::leadsToStream(path)) // CUSTOM_LOG=/dev/stderr
        return;
    const int fd = platform::own_files::openOwnForAppend(path, kLogFileMode);
    if (fd < 0) {
        const int error = errno;
        TOVIX_THROW(UnableToCreateSession) % platform::own_files::fileRefusal(path, error);
    }
    ::close(fd);
}

std::string SessionFiles::getLogFileName() const {
    return combinePaths(sessionDir_, "migration.log");
}

SessionLifetimeController::SessionLifetimeController(const std::string& sessionDir) {
    auto* session = new SessionFiles(sessionDir);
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
    const int atSeam = isSeparator(first.back()) + isSeparator(second.front());
    if (atSeam == 0)
        return first + "/" + second;
    if (atSeam == 1)
        return first + second;
    return first + second.substr(1);
}

int make_dir(const std::string& path, int, int, int) {
    return KDX_createDirectory(path.c_str());
}

int make_dir(const boost::filesystem::path& path, int, int, int) {
    return make_dir(path.string());
}
