/*
 * Opens folders by walking a path one name at a time from "/" with descriptors, checking the owner
 * and write bits of every folder and link met, so that later work is done relative to a held
 * descriptor and not by path. HeldFolder keeps that descriptor with the path it was reached by;
 * its file methods are *at calls on it and always add O_NOFOLLOW or hand the descriptor to
 * own_files. walk takes its checks from WalkRules: writingRules refuses folders and links that
 * users other than root and the effective user could replace, while openUnplanted accepts every
 * folder and only reports such a link. removeEntry deletes a tree inside opened folders and looks
 * at a name again when its kind changes between steps.
 */
#include "platform/held_folder.h"

#include "platform/descriptor.h"
#include "platform/own_files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {
namespace {

// More links than this on one path is a loop, as the system counts.
constexpr int kMostLinks = 40;

// Root and the effective user are the only owners these rules accept without further checks.
bool trustedUser(uid_t uid) {
    return uid == 0 || uid == ::geteuid();
}

// Only group and other write bits count; the owner's own write bit is ignored.
bool othersMayWrite(const struct stat& folder) {
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// In a sticky folder only an entry's owner, the folder's owner or root may remove or rename the
// entry.
bool sticky(const struct stat& folder) {
    return (folder.st_mode & S_ISVTX) != 0;
}

// Permission bits plus setuid, setgid and sticky as four octal digits; a world-writable sticky
// folder gives "1777".
std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// join("/", "tmp") is "/tmp" and join("/tmp", "x") is "/tmp/x", so the root never gets a doubled
// slash.
std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Splits on '/', dropping empty names and "." but keeping ".." for walk to resolve; "/a//./b/"
// gives "a", "b". With atFront the parts go before the names still to walk, in order, which is how
// a link's text takes the link's place.
void appendNames(const std::string& path, std::deque<std::string>& names, bool atFront) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Using "<=" lets the final name, which has no slash after it, be taken with slash set to the
    // size.
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start && path.compare(start, slash - start, ".") != 0)
            parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    if (atFront)
        names.insert(names.begin(), parts.begin(), parts.end());
    else
        names.insert(names.end(), parts.begin(), parts.end());
}

// What the walk asks of each folder and link it meets; a non-empty answer ends it.
struct WalkRules {
    // The folder's status (from its descriptor), its path, whether it is the last name.
    std::function<std::string(const struct stat&, const std::string&, bool)> folder;
    // The status of the folder holding the link, the link's, the link's path.
    std::function<std::string(const struct stat&, const struct stat&, const std::string&)> link;
    // Whether a missing last name is made as a folder.
    bool createLast = false;
    bool createMissing = false; // every missing folder of the path, not the last alone
    // Mode given to mkdirat; the process umask still applies.
    mode_t mode = 0700;
    // Whether the last name is a file, opened with fileFlags and O_NOFOLLOW; else the path names
    // a folder, held with O_PATH.
    bool file = false;
    // O_NOFOLLOW and O_CLOEXEC are added by walk itself.
    int fileFlags = 0;
    // Receives the status of the folder that holds the last name, when the walk gets there.
    struct stat* lastFolder = nullptr;
};

// Walks the path from "/" (a relative one from the current folder's path), one name at a time by
// descriptor, following links by their text; ".." goes back to the folder walked before. Returns
// the descriptor of the last folder (or file), or -1 with errno and the refusal's text.
int walk(const std::string& path, const WalkRules& rules, std::string& refusal) {
    std::deque<std::string> names;
    // For a relative path the current folder's path is walked first from "/", so its folders get
    // the same checks; an empty path names the current folder.
    if (path.empty() || path[0] != '/') {
        char* current = ::getcwd(nullptr, 0);
        if (current == nullptr) {
            refusal = "The current folder cannot be named: " + std::string(std::strerror(errno));
            return -1;
        }
        appendNames(current, names, false);
        std::free(current);
    }
    appendNames(path, names, false);

    const auto fail = [&refusal](std::string text, int error) {
        refusal = std::move(text);
        errno = error;
        return -1;
    };
    // errno is saved before the message is built, since building it can change errno.
    const auto systemFailure = [&](const std::string& shown) {
        const int error = errno;
        return fail(shown + ": " + std::strerror(error), error);
    };
    const auto openRoot = [](Descriptor& folder, struct stat& status) {
        // O_PATH only locates the folder; it serves as the base of *at calls and for fstat.
        folder = Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        return folder.get() >= 0 && ::fstat(folder.get(), &status) == 0;
    };

    Descriptor folder;
    struct stat status {};
    if (!openRoot(folder, status))
        return systemFailure("/");
    std::string shown = "/";
    // ".." is taken from this list of held descriptors and never resolved by the system, so it
    // returns to the folder actually walked through.
    std::vector<std::pair<Descriptor, std::string>> way; // the folders before, for ".."
    refusal = rules.folder(status, shown, names.empty());
    if (!refusal.empty())
        return fail(refusal, EPERM);
    // Tracks whether the held folder was already checked with last set; ".." and a link's text can
    // make it the end unchecked, which the check after the loop covers.
    bool checkedAsLast = names.empty();
    int links = 0;
    int creations = 0;
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        const bool last = names.empty();
        // For "/srv/logs/app" this is the status of "/srv/logs"; when the last name is a link, its
        // text's last name sets it again.
        if (last && rules.lastFolder != nullptr)
            *rules.lastFolder = status;
        if (name == "..") {
            // ".." at the root stays at the root, as the system does.
            if (!way.empty()) {
                folder = std::move(way.back().first);
                shown = std::move(way.back().second);
                way.pop_back();
                ::fstat(folder.get(), &status);
            }
            checkedAsLast = false;
            continue;
        }
        const std::string entryPath = join(shown, name);
        struct stat entry;
        // AT_SYMLINK_NOFOLLOW makes a link show as a link, not as what it points to.
        if (::fstatat(folder.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            const bool made = last ? rules.createLast : rules.createMissing;
            // A folder is made only for a missing name, only where the rules allow it for this
            // position and never in a file walk; creations is bounded so a name that keeps
            // vanishing after mkdir cannot loop forever.
            if (errno != ENOENT || !made || rules.file || ++creations > kMostLinks)
                return systemFailure(entryPath);
            // EEXIST means it was made meanwhile; the name is looked at again below, so whatever
            // stands there gets the usual checks.
            if (::mkdirat(folder.get(), name.c_str(), rules.mode) != 0 && errno != EEXIST)
                return systemFailure(entryPath);
            names.push_front(name); // looked at again, as a folder found there
            continue;
        }
        if (S_ISLNK(entry.st_mode)) {
            refusal = rules.link(status, entry, entryPath);
            if (!refusal.empty())
                return fail(refusal, rules.file ? ELOOP : EPERM);
            if (++links > kMostLinks)
                return fail(entryPath + ": " + std::strerror(ELOOP), ELOOP);
            // The text is read from the very link looked at, whatever the name shows now.
            const Descriptor link(
                ::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            struct stat seen;
            char text[PATH_MAX];
            ssize_t length = -1;
            // The link opened must be the entry just inspected (same inode and device, still a
            // link); anything else means another entry was put at the name in between.
            if (link.get() >= 0 && ::fstat(link.get(), &seen) == 0 && seen.st_ino == entry.st_ino &&
                seen.st_dev == entry.st_dev && S_ISLNK(seen.st_mode))
                length = ::readlinkat(link.get(), "", text, sizeof text);
            // Failure, empty text, or text filling the whole buffer (possibly cut short) all end
            // the walk with EAGAIN.
            if (length <= 0 || length >= static_cast<ssize_t>(sizeof text))
                return fail(entryPath + " changed while it was looked at", EAGAIN);
            const std::string target(text, static_cast<std::size_t>(length));
            appendNames(target, names, true);
            // An absolute target restarts at the root: way is dropped so ".." cannot go back past
            // it, and the root is checked again. A relative target goes on from the folder holding
            // the link.
            if (target[0] == '/') {
                way.clear();
                if (!openRoot(folder, status))
                    return systemFailure("/");
                shown = "/";
                refusal = rules.folder(status, shown, names.empty());
                if (!refusal.empty())
                    return fail(refusal, EPERM);
                checkedAsLast = names.empty();
            }
            continue;
        }
        if (!S_ISDIR(entry.st_mode)) {
            // O_NOFOLLOW makes a link put at the name since the fstatat fail with ELOOP instead of
            // being followed.
            if (last && rules.file) {
                const int fd =
                    ::openat(folder.get(), name.c_str(), rules.fileFlags | O_NOFOLLOW | O_CLOEXEC);
                return fd >= 0 ? fd : systemFailure(entryPath);
            }
            return fail(entryPath + " is not a folder", ENOTDIR);
        }
        Descriptor next(
            ::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat nextStatus;
        if (next.get() < 0 || ::fstat(next.get(), &nextStatus) != 0)
            return systemFailure(entryPath);
        // Decided on the folder opened, whatever the name shows by now.
        refusal = rules.folder(nextStatus, entryPath, last);
        if (!refusal.empty())
            return fail(refusal, EPERM);
        checkedAsLast = last;
        way.emplace_back(std::move(folder), std::move(shown));
        folder = std::move(next);
        status = nextStatus;
        shown = entryPath;
    }
    // A file was asked for but the path ends at a folder.
    if (rules.file)
        return fail(shown + " is a folder", EISDIR);
    if (!checkedAsLast) {
        refusal = rules.folder(status, shown, true);
        if (!refusal.empty())
            return fail(refusal, EPERM);
    }
    refusal.clear();
    // Ownership of the descriptor passes to the caller.
    return folder.release();
}

// The rules of a folder to write into: see the header.
WalkRules writingRules(const std::string& target, HeldFolder::LastOwner lastOwner) {
    WalkRules rules;
    rules.folder = [target, lastOwner](const struct stat& folder, const std::string& shown,
                                       bool last) -> std::string {
        const std::string owner = own_files::userName(folder.st_uid);
        const std::string me = own_files::userName(::geteuid());
        if (last) {
            // The last folder must belong to the effective user, or to root when the caller allows
            // UserOrRoot.
            if (folder.st_uid != ::geteuid() &&
                (lastOwner != HeldFolder::LastOwner::UserOrRoot || folder.st_uid != 0))
                return "The folder " + target + " belongs to the user " + owner + ", not to " + me +
                       ": give a folder of that user";
            // Group or other write access passes only on a sticky folder and never under
            // UserAlone; mode 1777 passes under UserOrRoot, while 0775 is always refused.
            if (othersMayWrite(folder) &&
                (!sticky(folder) || lastOwner == HeldFolder::LastOwner::UserAlone))
                return "The folder " + target + " of the user " + owner +
                       " may be written by other users (mode " + modeText(folder.st_mode) +
                       "): take their write access away or give another folder";
            return {};
        }
        // Folders before the last must belong to root or the effective user.
        if (!trustedUser(folder.st_uid))
            return "The folder " + target + " is reached through " + shown +
                   ", a folder of the user " + owner + ", who could put another in its place: " +
                   "give a folder whose parents are all root's" +
                   (::geteuid() == 0 ? std::string() : " or " + me + "'s");
        if (othersMayWrite(folder) && !sticky(folder))
            return "The folder " + target + " is reached through " + shown + " of the user " +
                   owner + ", which other users may write (mode " + modeText(folder.st_mode) +
                   "): take their write access away or give another folder";
        return {};
    };
    rules.link = [target](const struct stat&, const struct stat& link,
                          const std::string& shown) -> std::string {
        // A link passes when root or the effective user owns it; the folder holding it is not
        // looked at by this rule.
        if (trustedUser(link.st_uid))
            return {};
        return "The folder " + target + " is reached through " + shown + ", a link of the user " +
               own_files::userName(link.st_uid) + ": give the folder itself";
    };
    return rules;
}

std::string removeEntry(int folder, const std::string& name, const std::string& shown);

// Removes everything inside the folder open as fd, inside it.
std::string removeEntries(int fd, const std::string& shown) {
    // All names are read and the listing closed before anything is removed, so the folder is not
    // changed while it is read.
    std::vector<std::string> names;
    {
        // A separate descriptor is opened because closedir closes the one fdopendir took; the
        // caller's fd stays open.
        const int listed = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
        if (entries == nullptr) {
            const int error = errno;
            // fdopendir failed, so the descriptor is still this function's to close.
            if (listed >= 0)
                ::close(listed);
            errno = error;
            return shown + ": " + std::strerror(error);
        }
        while (const dirent* entry = ::readdir(entries))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        ::closedir(entries);
    }
    // Stops at the first failure; entries removed before it stay removed.
    for (const auto& name : names)
        if (std::string failure = removeEntry(fd, name, join(shown, name)); !failure.empty())
            return failure;
    return {};
}

// Removes the entry of that name inside the folder open as folder: a file or link as itself, a
// folder after its entries, walked inside the folder opened (a link put at the name meanwhile is
// not opened; the name is then looked at again).
std::string removeEntry(int folder, const std::string& name, const std::string& shown) {
    int error = 0;
    // Up to 8 tries, each starting again from the name, for an entry whose kind changes between
    // steps.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Without AT_REMOVEDIR a file or link is removed itself, never a link's target; ENOENT
        // means it is already gone and counts as success.
        if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT)
            return {};
        error = errno;
        // On Linux unlinkat reports EISDIR for a folder, the one case that goes on to empty it.
        if (error != EISDIR)
            break;
        // O_NOFOLLOW: a link put in the folder's place fails with ELOOP or ENOTDIR, and the next
        // try unlinks it as a link.
        const Descriptor inside(
            ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (inside.get() < 0) {
            error = errno;
            if (error == ENOENT || error == ENOTDIR || error == ELOOP)
                continue; // no longer a folder
            break;
        }
        if (std::string failure = removeEntries(inside.get(), shown); !failure.empty())
            return failure;
        if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
            return {};
        error = errno;
        // ENOTDIR means a non-folder now stands at the name and ENOTEMPTY that entries appeared;
        // both try again.
        if (error != ENOTDIR && error != ENOTEMPTY)
            break;
    }
    // The last error seen is the one reported.
    errno = error;
    return shown + ": " + std::strerror(error);
}

} // namespace

HeldFolder::~HeldFolder() {
    close();
}

// The moved-from folder is left holding nothing, so its destructor closes nothing.
HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    // Without this check a self-move would close the descriptor it then keeps.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

// Creates at most the last folder; openMaking creates every missing folder of the path.
std::string HeldFolder::open(const std::string& path, LastOwner last, bool create, mode_t mode) {
    return hold(path, last, create, false, mode);
}

std::string HeldFolder::openMaking(const std::string& path, LastOwner last, mode_t mode) {
    return hold(path, last, true, true, mode);
}

std::string HeldFolder::hold(const std::string& path, LastOwner last, bool createLast,
                             bool createMissing, mode_t mode) {
    // Closing first means a failed hold leaves the object empty, not still holding the previous
    // folder.
    close();
    WalkRules rules = writingRules(path, last);
    rules.createLast = createLast;
    rules.createMissing = createMissing;
    rules.mode = mode;
    std::string refusal;
    Descriptor walked(walk(path, rules, refusal));
    if (walked.get() < 0)
        return refusal;
    // A descriptor that reads too where the user may read the folder: listing and flushing it
    // need one.
    const int readable = ::openat(walked.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // When the folder cannot be opened for reading, the O_PATH descriptor is kept; *at calls still
    // work on it.
    fd_ = readable >= 0 ? readable : walked.release();
    path_ = path;
    return {};
}

// Makes or opens the named folder inside the held parent, requiring a real folder owned by the
// effective user and writable by nobody else, then sets its mode to 0700.
std::string HeldFolder::openOwnWithin(const HeldFolder& parent, const std::string& name) {
    close();
    const std::string path = parent.pathOf(name);
    const auto fail = [](std::string text, int error) {
        errno = error;
        return text;
    };
    const auto refusal = [&path](const struct stat& status) -> std::string {
        const std::string owner = own_files::userName(status.st_uid);
        if (!S_ISDIR(status.st_mode))
            return path + (S_ISLNK(status.st_mode) ? " is a link" : " is a file") +
                   " of the user " + owner + ", not a folder: remove it";
        if (status.st_uid != ::geteuid())
            return "The folder " + path + " belongs to the user " + owner + ", not to " +
                   own_files::userName(::geteuid()) + ": remove it or give another folder";
        if (othersMayWrite(status))
            return "The folder " + path + " of the user " + owner +
                   " may be written by other users (mode " + modeText(status.st_mode) +
                   "): take their write access away or give another folder";
        return {};
    };
    // EEXIST passes: whatever already stands there is judged below.
    if (::mkdirat(parent.fd_, name.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(path + ": " + std::strerror(errno), errno);
    Descriptor folder(
        ::openat(parent.fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (folder.get() < 0) {
        // What stands there, for the message (a link, a file, another user's folder).
        const int error = errno;
        // When the open failed and no refusal applies to what stands there, the system's error is
        // reported.
        if (::fstatat(parent.fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
            if (std::string text = refusal(status); !text.empty())
                return fail(text, S_ISDIR(status.st_mode) ? EPERM : ENOTDIR);
        return fail(path + ": " + std::strerror(error), error);
    }
    if (::fstat(folder.get(), &status) != 0)
        return fail(path + ": " + std::strerror(errno), errno);
    // Decided on the folder opened, whatever the name shows by now.
    if (std::string text = refusal(status); !text.empty())
        return fail(text, EPERM);
    // The comparison includes setuid, setgid and sticky, so a folder at 0755, 0750 or 1700 is
    // changed to exactly 0700.
    if ((status.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0)
        return fail(path + ": " + std::strerror(errno), errno);
    fd_ = folder.release();
    path_ = path;
    return {};
}

// "/var/log/app.log" gives the folder "/var/log" and name "app.log"; "/x" gives "/"; "x" gives
// ".".
std::string HeldFolder::openFolderOf(const std::string& file, std::string& name, LastOwner last) {
    const std::size_t slash = file.rfind('/');
    name = file.substr(slash == std::string::npos ? 0 : slash + 1);
    return open(slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash), last);
}

// Only the parent's path is used: the folder is walked and checked again from "/", not opened
// relative to the parent's descriptor.
std::string HeldFolder::openWithin(const HeldFolder& parent, const std::string& name,
                                   LastOwner last, bool create, mode_t mode) {
    return open(parent.pathOf(name), last, create, mode);
}

void HeldFolder::close() {
    if (fd_ >= 0)
        ::close(fd_);
    // Setting fd_ to -1 lets close run again, as the destructor does, without a second close.
    fd_ = -1;
    path_.clear();
}

// With nothing held, the copy is empty and errno is EBADF; when fcntl fails, the copy is empty
// with fcntl's errno.
HeldFolder HeldFolder::duplicate() const {
    HeldFolder copy;
    if (fd_ < 0) {
        errno = EBADF;
        return copy;
    }
    copy.fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy.fd_ >= 0)
        copy.path_ = path_;
    return copy;
}

std::string HeldFolder::pathOf(const std::string& name) const {
    // path_ "/var" with "x" gives "/var/x", "/" gives "/x", and an empty path_ gives the name
    // alone.
    return path_.empty() || path_.back() == '/' ? path_ + name : path_ + "/" + name;
}

int HeldFolder::openFile(const std::string& name, int flags, mode_t mode) const {
    // O_NOFOLLOW makes a link at the name fail with ELOOP.
    return ::openat(fd_, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

int HeldFolder::openOwnForAppend(const std::string& name, mode_t mode) const {
    return own_files::openOwnForAppendAt(fd_, name, mode);
}

int HeldFolder::openOwnLog(const std::string& name) const {
    return own_files::openOwnLog(fd_, name);
}

int HeldFolder::createFresh(const std::string& name, mode_t mode, int accessFlags) const {
    return own_files::createFreshAt(fd_, name, mode, accessFlags);
}

int HeldFolder::openOwnForReading(const std::string& name, int flags) const {
    return own_files::openOwnAt(fd_, name, O_RDONLY | flags);
}

bool HeldFolder::remove(const std::string& name) const {
    // A name already missing counts as removed.
    return ::unlinkat(fd_, name.c_str(), 0) == 0 || errno == ENOENT;
}

bool HeldFolder::removeOwnFile(const std::string& name) const {
    // O_PATH with O_NOFOLLOW opens a link itself, so the owner and kind checked are the link's and
    // not its target's.
    const Descriptor entry(::openat(fd_, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    // A missing entry counts as removed; any other failure returns false with the system's errno.
    if (entry.get() < 0 || ::fstat(entry.get(), &status) != 0)
        return errno == ENOENT;
    if (!own_files::isOwnPlainFile(status)) {
        errno = S_ISLNK(status.st_mode) ? ELOOP : EPERM;
        return false;
    }
    return remove(name);
}

std::string HeldFolder::refusalOf(const std::string& name, int error,
                                  const std::string& notDone) const {
    return own_files::fileRefusal(pathOf(name), error, notDone);
}

bool HeldFolder::rename(const std::string& from, const std::string& to) const {
    // Both names are in the held folder; renameat replaces an existing entry at to.
    return ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0;
}

std::string HeldFolder::removeTree(const std::string& name) const {
    return removeEntry(fd_, name, pathOf(name));
}

bool HeldFolder::sync() const {
    // EINVAL is accepted: the descriptor's file does not support syncing.
    return ::fsync(fd_) == 0 || errno == EINVAL;
}

namespace {

// The walk of openWithoutPlantedLink, to a file (opened with the flags) or a folder (O_PATH).
int openUnplanted(const std::string& path, bool file, int flags, std::string& plantedLink,
                  bool* othersControlFolder) {
    plantedLink.clear();
    WalkRules rules;
    // Every folder passes; only links are judged.
    rules.folder = [](const struct stat&, const std::string&, bool) { return std::string(); };
    rules.link = [&plantedLink](const struct stat& folder, const struct stat& link,
                                const std::string& shown) -> std::string {
        const bool folderOfAnother = !trustedUser(folder.st_uid);
        // A link counts as replaceable when others may write its folder and the folder is not
        // sticky, or is sticky but the link's owner is neither root nor the effective user.
        const bool othersMayReplace =
            othersMayWrite(folder) && (!sticky(folder) || !trustedUser(link.st_uid));
        if (folderOfAnother || othersMayReplace)
            plantedLink = shown;
        // A non-empty answer is the link's path and ends the walk.
        return plantedLink;
    };
    rules.file = file;
    rules.fileFlags = O_RDONLY | flags;
    struct stat lastFolder {};
    // Status starts as the user's with mode 0, so othersControlFolder is false when the walk fails
    // before reaching the last name.
    lastFolder.st_uid = ::geteuid();
    rules.lastFolder = &lastFolder;
    std::string refusal;
    const int fd = walk(path, rules, refusal);
    const int error = errno;
    if (othersControlFolder != nullptr)
        *othersControlFolder = !trustedUser(lastFolder.st_uid) || othersMayWrite(lastFolder);
    // A link put at the name after it was looked at (the open does not follow it).
    if (fd < 0 && error == ELOOP && plantedLink.empty())
        plantedLink = path;
    errno = error;
    return fd;
}

} // namespace

int openWithoutPlantedLink(const std::string& path, int flags, std::string& plantedLink,
                           bool* othersControlFolder) {
    return openUnplanted(path, true, flags, plantedLink, othersControlFolder);
}

int openFolderWithoutPlantedLink(const std::string& path, std::string& plantedLink) {
    const Descriptor walked(openUnplanted(path, false, 0, plantedLink, nullptr));
    // The walk yields an O_PATH descriptor, so "." is opened again for reading; walked is closed
    // on return.
    return walked.get() < 0 ? -1 : ::openat(walked.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace platform
