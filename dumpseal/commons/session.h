// The session folder of a backup run, the product folders, and small shared path helpers.
#pragma once

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

#include "platform/held_folder.h"

namespace tovix {

// A session folder with its "archives" subfolder, created when missing. Both are checked from
// "/" and held by descriptor (see platform::HeldFolder): they must be folders of this user that no
// other user may write (unless the sticky bit is set), reached through folders of root or this
// user that others may not write either; another's is refused with UnableToCreateSession naming
// the folder and its owner.
class SessionFiles {
public:
    explicit SessionFiles(const std::string& sessionDir); // throws UnableToCreateSession
    ~SessionFiles();
    SessionFiles(const SessionFiles&) = delete;
    SessionFiles& operator=(const SessionFiles&) = delete;

    std::string getLogFileName() const; // <session>/migration.log
    // Opens the session's log and its debug log beside it (<log>.debug) inside the held folder,
    // made 0600 (see platform::own_files::openOwnLog): a link of that name is never followed,
    // and a file that is not this user's own plain file is refused with UnableToCreateSession.
    // Returns the name under which the log library opens the session log: one that leads
    // through this process's descriptor of the session folder, so the library opens the very
    // files checked here, and "<name>.debug" the debug log.
    std::string claimLogFiles();
    // The same for another log (CUSTOM_LOG): a file in a checked folder, or a stream of this
    // user's or root's (/dev/stderr, a shell's /dev/fd/N) opened without waiting. Returns the
    // name of the descriptor opened here, for the log library.
    std::string claimCustomLog(const std::string& path);
    const std::string& directory() const { return sessionDir_; }

private:
    std::string kept(int fd);

    std::string sessionDir_;
    platform::HeldFolder session_;
    platform::HeldFolder archives_;
    std::vector<int> claimed_; // the logs opened here, open while the session lasts
};

// The session of this run; null when none was opened.
extern SessionFiles* theSession;

// Holds theSession for its own lifetime.
class SessionLifetimeController {
public:
    explicit SessionLifetimeController(const std::string& sessionDir);
    ~SessionLifetimeController();
    SessionLifetimeController(const SessionLifetimeController&) = delete;
    SessionLifetimeController& operator=(const SessionLifetimeController&) = delete;
};

namespace files {
std::string getProductRootDir();       // PRODUCT_ROOT_D; throws ParamError
std::string getProductDir();           // the same
std::string getQmtLogConfigFileName(); // <product root>/QMT/log4cpp.properties
} // namespace files

// Command-line argument quoted so that the Windows splitting rules read it back unchanged.
std::string sh_quote(const std::string& argument);

} // namespace tovix

std::string getQmtDir(); // <product root>/QMT

// Joins two path parts with one "/"; "/" and "\" both count as a separator at the seam.
std::string combinePaths(const std::string& first, const std::string& second);

// Creates one directory through the backup utility library. The three numbers are accepted
// for the callers' sake and not used. The result is the library's (0 on success).
int make_dir(const std::string& path, int = 0, int = 0, int = 0);
int make_dir(const boost::filesystem::path& path, int = 0, int = 0, int = 0);
