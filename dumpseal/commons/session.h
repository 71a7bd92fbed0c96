// The session folder of a backup run, the product folders, and small shared path helpers.
#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace tovix {

// A session folder with its "archives" subfolder, created when missing. Both must be folders of
// this user that no other user may write (unless the sticky bit is set): another's is refused
// with UnableToCreateSession naming the folder and its owner.
class SessionFiles {
public:
    explicit SessionFiles(const std::string& sessionDir); // throws UnableToCreateSession
    std::string getLogFileName() const;                   // <session>/migration.log
    // Creates the log file of the session, or checks the one there, before the log library
    // opens it by name: a link of that name is never followed, and a file that is not this
    // user's own plain file is refused with UnableToCreateSession. Once it is this user's, in a
    // folder of this user, no one else can put another file in its place.
    void claimLogFile(const std::string& path) const;
    const std::string& directory() const { return sessionDir_; }

private:
    std::string sessionDir_;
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
