#pragma once
// The lock folder (configuration key shm.flock_dir, default /run/latchkeep) and the empty
// files whose flocks are the engine's machine-wide locks:
//   shared_memory.lock, container.lock, sleep_storage.lock, authorizer.lock,
//   container_locks/<resource name>.lock (the name's '/' parts become sub-folders).
// Folders are created 0770, files 0660; files are opened with O_NOFOLLOW and O_CLOEXEC.

#include <cstddef>
#include <string>

inline constexpr const char* kDefaultLockFolder = "/run/latchkeep";
inline constexpr const char* kResourceLockFolder = "container_locks";

// The configured lock folder (read on every call).
std::string lockDirectory();

// Creates the lock folder (and its parents) and the named file in it; returns its path.
// A folder that cannot be created throws boost::filesystem::filesystem_error; a file that
// cannot be created is left to the lock that later opens it.
std::string lockFilePath(const char* fileName);

// The path of the named file in the lock folder, created by nothing (a FileLock opened with
// CREATE_MISSING makes it on its one open).
std::string lockFileLocation(const char* fileName);

inline constexpr std::size_t kMaxResourceNamePartBytes = 255;
inline constexpr std::size_t kMaxResourceNameBytes = 4095;

// Refuses a resource name that could leave the resource lock folder or that no file system
// takes: a NUL byte, a leading '/', a "." or ".." part between '/', a part over 255 bytes
// or a name over 4095. Empty names and empty parts are names like any other. Throws
// LatchKeepException.
void checkResourceName(const std::string& resource);

// Checks the name and gives the path of "<name>.lock" under container_locks, creating
// nothing (ExclusiveFileLock makes the file and its folders when it opens it).
std::string resourceLockFileLocation(const char* resource);

// Checks the name, creates the folders of its '/' parts and the file "<name>.lock" under
// container_locks, and returns the file's path.
std::string resourceLockFilePath(const char* resource);

// Removes the resource's lock file, then every folder up to container_locks that it leaves
// empty. Missing files and other file-system errors end it silently.
void removeResourceLockFile(const char* resource);

// Creates `path` and its missing parents with mode 0770; throws filesystem_error.
void createLockFolders(const std::string& path);
