// Files and folders a run makes for its own use in a shared folder, named so that a later run
// can tell what a run that was killed left behind: the name carries the process id of the run
// that made it, and the run holds an flock on the entry while it uses it. An entry is a
// leftover when its process has ended and no process holds its lock (a process of another pid
// namespace sharing the folder still holds the lock while it lives).
#pragma once

#include <string>

namespace platform {

// prefix + this process's id + "-" + a random hexadecimal number + suffix.
std::string runEntryName(const std::string& prefix, const std::string& suffix);

// Whether the process whose id the name carries (named as runEntryName names) has ended; false
// for a name of another form.
bool runEntryProcessEnded(const std::string& name, const std::string& prefix,
                          const std::string& suffix);

// Removes from folder each entry named by runEntryName with this prefix and suffix that this
// user owns, whose process has ended and whose lock is free: a file, or a folder with the
// files in it (a folder within it is left, and so the folder). Entries of live runs, entries
// of other users and entries that cannot be removed are left as they are.
void removeRunLeftovers(const std::string& folder, const std::string& prefix,
                        const std::string& suffix);
// The same in the folder open as folderFd (a held folder).
void removeRunLeftovers(int folderFd, const std::string& prefix, const std::string& suffix);

} // namespace platform
