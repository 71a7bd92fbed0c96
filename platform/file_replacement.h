// Replacing a file with one of the program's own. The new contents go into a file made
// exclusively (never through a link, never an existing file) under a temporary name in the
// target's folder; commit flushes it to the disk and renames it over the target. Whatever stood
// under the target's name (a file of another user, a link) is replaced, never opened or written,
// and a process killed before commit leaves the target as it was: the old file or none. The
// temporary file of a killed process is removed by the next replacement of the same target.
//
// The target's folder is held by descriptor (see HeldFolder: every folder of its path root's or
// the caller's, not writable by others unless sticky): the temporary file is made, renamed over
// the target and removed inside it, and it is what commit flushes, whatever its path leads to
// after open.
//
// A target that is a character device (such as /dev/null), or a pipe, socket or device that the
// name leads to through a link of the caller's or root's (/dev/stdout, a shell's /dev/fd/N) or
// a FIFO of theirs, is written in place: a rename would replace the device, link or pipe
// itself. It is opened without waiting and checked on its descriptor: a FIFO that no process
// reads fails at once, and what is not a device, pipe or socket of the caller or root (another
// user's FIFO at the end of the link) is not written.
//
// Paths are native. Failures return false (commit: NotReplaced) with errno set.
#pragma once

#include "platform/held_folder.h"

#include <string>
#include <sys/types.h>

namespace platform {

class FileReplacement {
public:
    FileReplacement() = default;
    // Removes the temporary file unless committed.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Creates the temporary file for target with exactly the mode (the umask does not narrow
    // it: a public file stays readable by all) and removes the
    // temporary files that ended processes left for the same target.
    bool open(const std::string& target, mode_t mode = 0600);
    // The same for the target of that name inside a folder the caller holds already (never a
    // stream: whatever stands under the name is replaced).
    bool openWithin(const HeldFolder& folder, const std::string& name, mode_t mode = 0600);
    // The descriptor to write the new contents to; -1 when not open.
    int descriptor() const { return fd_; }
    // What commit did with the target.
    enum class Committed {
        // The target is as it was and the temporary file removed (or nothing was open); errno
        // tells why.
        NotReplaced,
        // The target is the new file, flushed to the disk with its folder (a stream written in
        // place: its bytes are written and it is closed).
        Replaced,
        // The target is the new file, but closing it or flushing its folder afterwards failed
        // (errno tells why): after a crash of the machine the old file may be back.
        ReplacedNotFlushed,
    };
    // Flushes the file, renames it over the target and flushes the folder. Once the rename is
    // done the target is replaced, whatever fails after it.
    Committed commit();
    // Closes and removes the temporary file; the target is as it was.
    void abandon();

    const std::string& target() const { return target_; }
    // Why the last open failed, naming the folder or stream refused; "" for other failures.
    const std::string& refusal() const { return refusal_; }

private:
    // Makes the temporary file inside folder_ for targetName_.
    bool openTemporary(mode_t mode);

    std::string target_;
    std::string targetName_;    // the target's name inside folder_
    std::string temporaryName_; // empty when writing the target in place
    std::string refusal_;
    HeldFolder folder_;
    int fd_ = -1;
};

// Replaces target with a file of these bytes, as FileReplacement does: true when the target is
// the new file (also when its folder could not be flushed after the rename), false with errno
// set when it is as it was.
bool replaceFile(const std::string& target, const std::string& bytes, mode_t mode = 0600);

// Moves the file of that name in one held folder, one no other user may write, to the target
// name in another (or the same),
// given the mode first on its descriptor: renamed when both are on one file system, else copied
// into a file made as FileReplacement makes it and renamed over the target, the source then
// removed. Whatever stood under the target's name is replaced as a name, never opened or
// written. The source must be the user's own plain file (else EPERM, ELOOP for a link). false
// with errno set when the target is as it was (the source is then kept).
bool moveReplacing(const HeldFolder& from, const std::string& name, const HeldFolder& to,
                   const std::string& target, mode_t mode = 0600);

} // namespace platform
