#pragma once
// The lock folder (configuration key shm.flock_dir, default /run/latchkeep) and the empty
// files whose flocks are the engine's machine-wide locks outside the segment:
//   sleep_storage.lock, authorizer.lock, <segment>.users.
// The lock folder is shared by the users of one group: created 0770, opened with O_NOFOLLOW and
// O_CLOEXEC. It is checked once per process before a file is made in it: its parents as any
// folder written into (platform/held_folder.h), the folder itself root's or the user's and not
// writable by every user, so that only the group can put a file in it. The engine's shared
// objects (its files and the segment) take the folder's group and 0660, whoever makes them and
// whatever the umask, so that every user of the group opens what another made.

#include <cstddef>
#include <string>
#include <sys/types.h>

inline constexpr const char* kDefaultLockFolder = "/run/latchkeep";

// The configured lock folder (read on every call).
std::string lockDirectory();

// Creates the lock folder (and its parents) and the named file in it; returns its path.
// A folder that cannot be created or is refused throws boost::filesystem::filesystem_error
// naming it; a file that cannot be created is left to the lock that later opens it.
std::string lockFilePath(const char* fileName);

// The group of the configured lock folder, checked (and made) as lockFilePath does.
gid_t lockFolderGroup();

// Checks the lock folder at the path as above, making it (and missing parents, 0755) when asked;
// its group. Throws boost::filesystem::filesystem_error naming the folder.
gid_t checkLockFolder(const std::string& path, bool create);

// Opens a file of the lock folder for locking (read only, never through a link), making it when
// missing: a file made here, and any file of this user's there, has the group and 0660. -1 with
// errno when it cannot be opened; a file of this user's that cannot be given the group throws
// boost::interprocess::interprocess_exception saying what to do.
int openSharedLockFile(const std::string& path, gid_t group);

// Gives the object open as fd, this user's own, the group and mode 0660 on its descriptor,
// whatever the umask (nothing changes when it has them). Throws
// boost::interprocess::interprocess_exception naming `what` when it cannot.
void shareWithGroup(int fd, gid_t group, const std::string& what);

// The group's name, or its number when it has none.
std::string groupName(gid_t group);

// Opens a lock file that only this user may open, so that no other user can hold its lock: its
// folder checked from "/" as any folder written into (root's or the user's, not writable by
// others unless sticky), the file the user's own plain file, never reached through a link, made
// 0600 (an existing one that others may open is narrowed to 0600). -1 with the refusal's text,
// which names the file or folder, when it cannot.
int openOwnLockFile(const std::string& path, std::string& refusal);

inline constexpr std::size_t kMaxResourceNamePartBytes = 255;
inline constexpr std::size_t kMaxResourceNameBytes = 4095;

// Refuses a resource name that reads as a path leaving a folder or that no file system
// takes: a NUL byte, a leading '/', a "." or ".." part between '/', a part over 255 bytes
// or a name over 4095. Empty names and empty parts are names like any other. Throws
// LatchKeepException.
void checkResourceName(const std::string& resource);
