#pragma once
// The lock folder (configuration key shm.flock_dir, default /run/latchkeep) and the empty
// files whose flocks are the engine's machine-wide locks outside the segment:
//   sleep_storage.lock, authorizer.lock, <segment>.users.
// Folders are created 0770, files 0660; files are opened with O_NOFOLLOW and O_CLOEXEC.

#include <cstddef>
#include <string>

inline constexpr const char* kDefaultLockFolder = "/run/latchkeep";

// The configured lock folder (read on every call).
std::string lockDirectory();

// Creates the lock folder (and its parents) and the named file in it; returns its path.
// A folder that cannot be created throws boost::filesystem::filesystem_error; a file that
// cannot be created is left to the lock that later opens it.
std::string lockFilePath(const char* fileName);

inline constexpr std::size_t kMaxResourceNamePartBytes = 255;
inline constexpr std::size_t kMaxResourceNameBytes = 4095;

// Refuses a resource name that reads as a path leaving a folder or that no file system
// takes: a NUL byte, a leading '/', a "." or ".." part between '/', a part over 255 bytes
// or a name over 4095. Empty names and empty parts are names like any other. Throws
// LatchKeepException.
void checkResourceName(const std::string& resource);

// Creates `path` and its missing parents with mode 0770; throws filesystem_error.
void createLockFolders(const std::string& path);
