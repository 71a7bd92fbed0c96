/*
 * Checks and makes the lock folder and the shared lock files in it, and checks resource names.
 * lockFilePath and lockFolderGroup read the configured folder on each call. They run the full
 * checkLockFolder check only when that folder differs from the one remembered in checkedFolder,
 * which every thread shares under checkedMutex. The full check holds the parents from "/", makes
 * missing folders, and refuses a foreign owner or a mode every user may write. Files are opened by
 * openSharedLockFile, which gives this user's files the folder's group through shareWithGroup.
 * openOwnLockFile instead opens a private file whose folder its own HeldFolder checks.
 */
#include "lm_lib/lock_files.h"

#include "lm_lib/config_store.h"
#include "lm_lib/exceptions.h"
#include "lm_lib/file_lock.h"

#include "platform/held_folder.h"
#include "platform/own_files.h"

#include <boost/filesystem.hpp>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;

namespace {

using platform::HeldFolder;

// The file usually exists: one open decides; its folder is checked and made only when missing.
bool createFileIfMissing(const std::string& path, gid_t group) {
    // A false result, with errno from the open, lets lockFilePath check and make the folder and
    // try once more.
    const int fd = openSharedLockFile(path, group);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Quotes the name for an error message and shows each NUL byte as the two characters \0, so "a",
// NUL, "b" reads as "a\0b" in quotes.
std::string describe(const std::string& resource) {
    std::string shown;
    for (char c : resource)
        shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return "\"" + shown + "\"";
}

// Each refusal of a folder leaves as a boost filesystem_error that carries the path and the errno
// value as a system error code.
[[noreturn]] void refuseFolder(const std::string& why, const std::string& path, int error) {
    throw fs::filesystem_error(why, fs::path(path),
                               boost::system::error_code(error, boost::system::system_category()));
}

// The size check keeps a lone "/" as it is, so the path never becomes empty; "/run/latchkeep//"
// becomes "/run/latchkeep".
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Makes the folder of that name inside the held one with exactly the mode (whatever the umask);
// one made meanwhile by another process of the group counts as made.
void makeFolderAt(const HeldFolder& parent, const std::string& name, mode_t mode) {
    // A folder that already exists keeps whatever mode it has; only a folder made here is given
    // the mode.
    if (::mkdirat(parent.descriptor(), name.c_str(), mode) != 0) {
        if (errno == EEXIST)
            return;
        refuseFolder("Cannot create lock folder", parent.pathOf(name), errno);
    }
    // mkdirat applies the umask, so the exact mode is set afterwards on a descriptor of the folder
    // just made.
    const int fd = parent.openFile(name, O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fchmod(fd, mode);
        ::close(fd);
    }
}

// Holds the folder that holds the path (made, with its missing parents 0755, when asked), checked
// from "/" as any folder written into; name receives the last name of the path.
HeldFolder holdParent(const std::string& path, std::string& name, bool create) {
    HeldFolder parent;
    std::string refusal = parent.openFolderOf(path, name, HeldFolder::LastOwner::UserOrRoot);
    // Only a missing folder (ENOENT as left by openFolderOf) is made, by recursing toward "/".
    // With /run missing, holding /run/latchkeep first holds "/" with the name "run", makes /run
    // 0755, then opens again; the recursion stops at "/" or an empty parent.
    if (!refusal.empty() && errno == ENOENT && create) {
        const std::string parentPath = fs::path(path).parent_path().string();
        if (!parentPath.empty() && parentPath != path && parentPath != "/") {
            std::string parentName;
            makeFolderAt(holdParent(parentPath, parentName, true), parentName, 0755);
            refusal = parent.openFolderOf(path, name, HeldFolder::LastOwner::UserOrRoot);
        }
    }
    // A refusal that still stands throws with the errno of the last attempt, including a missing
    // folder when making was not asked for.
    if (!refusal.empty())
        refuseFolder(refusal, path, errno);
    return parent;
}

// The lock folder checked last in this process and its group (see lockFilePath).
std::mutex checkedMutex;
// Only one folder is remembered, so a changed shm.flock_dir misses and is checked again, replacing
// it.
std::string checkedFolder;
gid_t checkedGroup = 0;

bool wasChecked(const std::string& folder, gid_t& group) {
    const std::lock_guard<std::mutex> guard(checkedMutex);
    group = checkedGroup;
    return checkedFolder == folder;
}

gid_t checkAndRemember(const std::string& folder) {
    // The check runs outside the mutex, so two threads may both check the same folder and the
    // later one stores the same result; a throwing check remembers nothing.
    const gid_t group = checkLockFolder(folder, true);
    const std::lock_guard<std::mutex> guard(checkedMutex);
    checkedFolder = folder;
    checkedGroup = group;
    return group;
}

} // namespace

std::string lockDirectory() {
    return getConfigString("shm.flock_dir", kDefaultLockFolder);
}

gid_t lockFolderGroup() {
    const std::string folder = lockDirectory();
    gid_t group;
    return wasChecked(folder, group) ? group : checkAndRemember(folder);
}

std::string groupName(gid_t group) {
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    // A group without an entry, or with an entry too long for the 16384-byte buffer, is shown by
    // its number.
    if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->gr_name;
    return std::to_string(group);
}

gid_t checkLockFolder(const std::string& configured, bool create) {
    const std::string path = withoutTrailingSlashes(configured);
    std::string name;
    const HeldFolder parent = holdParent(path, name, create);
    // A last name that is empty, "." or ".." does not name the folder itself and is refused with
    // EINVAL.
    if (name.empty() || name == "." || name == "..")
        refuseFolder("The lock folder must be named by its own path", path, EINVAL);
    struct stat status;
    // Only a missing name is made; any other fstatat failure falls through to the open, which
    // reports it.
    if (::fstatat(parent.descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT && create)
        makeFolderAt(parent, name, 0770);
    // Decided on the folder opened, whatever the name shows by now.
    const int fd = parent.openFile(name, O_PATH | O_DIRECTORY);
    if (fd < 0) {
        // The open's errno is kept before fstatat can change it, and a symbolic link at the name
        // is told apart and refused with ELOOP and advice.
        const int error = errno;
        const bool link =
            ::fstatat(parent.descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(status.st_mode);
        if (link)
            refuseFolder("The lock folder is a link, which is not followed: give shm.flock_dir "
                         "the folder itself",
                         path, ELOOP);
        refuseFolder(error == ENOTDIR ? "Lock folder is not a folder" : "Cannot open lock folder",
                     path, error);
    }
    const bool seen = ::fstat(fd, &status) == 0;
    // errno is taken before close can change it.
    const int error = errno;
    ::close(fd);
    if (!seen)
        refuseFolder("Cannot open lock folder", path, error);
    const uid_t user = ::geteuid();
    // The owner could put a file in the folder, so only root or the effective user may own it;
    // group write stays allowed, since that is how the group shares the folder.
    if (status.st_uid != 0 && status.st_uid != user)
        refuseFolder("The lock folder belongs to the user " +
                         platform::own_files::userName(status.st_uid) +
                         ", who could put a lock file of theirs in it: give it to root" +
                         (user == 0 ? "" : " or " + platform::own_files::userName(user)) +
                         ", or set shm.flock_dir to another folder",
                     path, EPERM);
    if ((status.st_mode & S_IWOTH) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        refuseFolder(std::string("The lock folder may be written by every user (mode ") + mode +
                         "), who could put a lock file of theirs in it: only its group may "
                         "share it (chmod 0770), or set shm.flock_dir to another folder",
                     path, EPERM);
    }
    return status.st_gid;
}

std::string lockFilePath(const char* fileName) {
    const std::string folder = lockDirectory();
    const std::string path = (fs::path(folder) / fileName).string();
    gid_t group;
    // The fast path needs a remembered folder and a file that opens. A failed open, for example
    // after the folder was removed, falls through to checking and making the folder again and to
    // one more try, whose result is ignored.
    if (wasChecked(folder, group) && createFileIfMissing(path, group))
        return path;
    createFileIfMissing(path, checkAndRemember(folder));
    return path;
}

// Made with 0660 (less the umask), then given the group and 0660 on its descriptor: only users
// who may enter the lock folder, its group, ever see the file.
int openSharedLockFile(const std::string& path, gid_t group) {
    for (;;) {
        // Exclusive creation tells a file made here from an existing one. On EEXIST the existing
        // file is opened, and if it vanished between the two opens the loop makes it again.
        int fd = openLockDescriptor(path, true);
        if (fd < 0 && errno == EEXIST) {
            fd = openLockDescriptor(path, false);
            if (fd < 0 && errno == ENOENT)
                continue; // removed meanwhile: made again
        }
        if (fd < 0)
            return -1;
        struct stat status;
        // This user cannot change the group or mode of another user's file, so such a file is
        // returned as it is.
        if (::fstat(fd, &status) == 0 && status.st_uid != ::geteuid())
            return fd; // another user's of the group: theirs to share
        // The descriptor is closed only if shareWithGroup throws; release() disarms the guard
        // before the descriptor is returned.
        std::unique_ptr<int, void (*)(int*)> closeOnThrow(&fd, [](int* open) { ::close(*open); });
        shareWithGroup(fd, group, path);
        closeOnThrow.release();
        return fd;
    }
}

void shareWithGroup(int fd, gid_t group, const std::string& what) {
    struct stat status;
    if (::fstat(fd, &status) != 0)
        throwSystemError("Cannot look at", what, errno);
    // A uid of -1 leaves the owner unchanged. Each change is made only when needed, so a file made
    // 0640 under umask 022 is widened to 0660.
    if (status.st_gid != group && ::fchown(fd, static_cast<uid_t>(-1), group) != 0) {
        const std::string user = platform::own_files::userName(::geteuid());
        throwSystemError("Cannot give the lock folder's group " + groupName(group) + " (make " +
                             user + " a member of it, or give the lock folder a group of " + user +
                             "'s) to",
                         what, errno);
    }
    if ((status.st_mode & 07777) != 0660 && ::fchmod(fd, 0660) != 0)
        throwSystemError("Cannot make 0660 (read and write for the lock folder's group)", what,
                         errno);
}

int openOwnLockFile(const std::string& path, std::string& refusal) {
    HeldFolder folder;
    std::string name;
    refusal = folder.openFolderOf(path, name, HeldFolder::LastOwner::UserOrRoot);
    if (!refusal.empty())
        return -1;
    const int fd = platform::own_files::openOwnPrivateAt(folder.descriptor(), name);
    if (fd < 0)
        refusal = platform::own_files::fileRefusal(path, errno);
    return fd;
}

void checkResourceName(const std::string& resource) {
    const char* problem = nullptr;
    // The checks run in order, and only the first problem found is reported: NUL, then a leading
    // '/', then the total length, then each part.
    if (resource.find('\0') != std::string::npos) {
        problem = "the name holds a NUL character";
    } else if (!resource.empty() && resource.front() == '/') {
        problem = "the name begins with '/'";
    } else if (resource.size() > kMaxResourceNameBytes) {
        problem = "the name is longer than 4095 bytes";
    } else {
        std::size_t start = 0;
        // Walks the parts between '/'. "a//b/" has the parts "a", "", "b" and "", all accepted;
        // "a/../b" stops at ".."; a part of 256 bytes is refused.
        while (problem == nullptr) {
            const std::size_t slash = resource.find('/', start);
            const std::size_t length =
                (slash == std::string::npos ? resource.size() : slash) - start;
            const std::string_view part(resource.data() + start, length);
            if (part == "." || part == "..")
                problem = "the name has a \".\" or \"..\" part";
            else if (length > kMaxResourceNamePartBytes)
                problem = "a part between '/' is longer than 255 bytes";
            if (slash == std::string::npos)
                break;
            start = slash + 1;
        }
    }
    if (problem != nullptr) {
        // Names longer than 64 bytes are cut to 64 bytes and followed by "..." in the message.
        const std::string shown = resource.size() > 64 ? resource.substr(0, 64) + "..." : resource;
        throw LatchKeepException("Invalid resource name " + describe(shown) + ": " + problem);
    }
}
