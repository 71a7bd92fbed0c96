// Files and folders that a program writes into: its own, never reached through a link, never
// another user's. Native paths; failures are -1 with errno, as the system calls report them.
#pragma once

// isOwnPlainFile, openOwnAt and openOwnForAppendAt (the name inside a folder held open),
// openOwnLog and openOwnPrivateAt.
#include "platform/own_log_file.h"

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform::own_files {

// The user's name, or its number when the user has none.
std::string userName(uid_t uid);

// Why the folder may not be written into, or "" when it may: it must be a folder of the
// effective user that no other user may write, unless the sticky bit keeps them from
// replacing the files of others, every folder on its way from "/" root's or that user's and
// not writable by others unless sticky, and no link on its path may be another user's (root's
// links are trusted). The text names the folder and its owner (see HeldFolder).
std::string folderRefusal(const std::string& folder);

// Opens the file to append (write only), creating it with the mode when missing; a link of
// that name is never followed (ELOOP), and a file that is not the effective user's own plain
// file is not opened (EPERM).
int openOwnForAppend(const std::string& path, mode_t mode);

// What keeps the file from being written into (or what `notDone` says: "imported", "removed"),
// after openOwnForAppend, openOwnAt or createFresh failed with the error: a link, not a plain
// file, a file of another user (named), a second name, else the system's text of the error.
std::string fileRefusal(const std::string& path, int error,
                        std::string_view notDone = "written into");

// Creates the file new with the mode (a file or link of that name is removed first, the new
// one made exclusively, never through a link) and opens it with the access flags.
int createFresh(const std::string& path, mode_t mode, int accessFlags);
// The same for the name inside the folder open as folderFd.
int createFreshAt(int folderFd, const std::string& name, mode_t mode, int accessFlags);

// Whether the name leads to a stream that is written in place rather than a file made anew: a
// device (only the system makes devices), a FIFO or socket of the effective user or root, or a
// pipe, socket or device reached through such a user's link (/dev/stdout, a shell's /dev/fd/N).
// What another user put under the name is not.
bool leadsToStream(const std::string& path);

// Opens the stream the name leads to for writing in place, without waiting: a FIFO without a
// reader fails at once (ENXIO), and what was opened must be a character device, FIFO or socket
// of the effective user or root (else EPERM: another user's pipe would read what is written).
// The descriptor returned blocks on writes as usual.
int openStreamInPlace(const std::string& path);
// Why openStreamInPlace failed with the error, for messages.
std::string streamRefusal(const std::string& path, int error);

// Writes every byte, going on after an interruption; false with errno on failure.
bool writeAll(int fd, std::string_view bytes);

// Opens the lock file of a table the effective user writes, and holds its exclusive flock
// (waiting for it). The file is that user's, mode 0600, so that a user who may only read the
// table cannot open it, and so cannot hold it: one that is not (a link, a file of another
// user, one readable by others, left by an older version) is replaced by a new one.
int lockOwnLockFile(const std::string& path);

} // namespace platform::own_files
