// A folder the program writes into, held by descriptor. The path is walked from "/" one name at a
// time, each folder opened inside the descriptor of the one before it and checked on its own
// descriptor: root's or the program user's, and not writable by other users unless sticky (so
// that no other user can rename, replace or add a name on the way). A link on the way is followed
// only when it is root's or the user's. Every file is then made, opened, renamed and removed
// relative to the held descriptor, never through a link of its name: whatever another user does
// to the path afterwards, nothing is written anywhere else.
//
// Paths are native. A refusal is a text naming the folder and its owner, with errno EPERM; a
// failure of the system (a missing folder, a file in the way) keeps the system's errno.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

class HeldFolder {
public:
    // Whose the last folder of the path may be.
    enum class LastOwner {
        User,       // the program user's (a folder the user names for the program's output)
        UserOrRoot, // root's too (a system folder such as /tmp, a log folder root prepared)
        // the program user's, and no other user may write it, not even with the sticky bit (a
        // folder that holds that user's files alone)
        UserAlone,
    };

    HeldFolder() = default;
    ~HeldFolder();
    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // Walks and checks the path and holds its folder; "" when held, else why not. With create, a
    // missing last folder is made (with mode, under the umask) inside its checked parent, and
    // checked as any other.
    std::string open(const std::string& path, LastOwner last = LastOwner::User, bool create = false,
                     mode_t mode = 0700);
    // The same for the folder of the file (the path without its last name; the current folder
    // for a bare name); name receives the file's name within it.
    std::string openFolderOf(const std::string& file, std::string& name,
                             LastOwner last = LastOwner::UserOrRoot);
    // The same for the folder of that name inside this one.
    std::string openWithin(const HeldFolder& parent, const std::string& name,
                           LastOwner last = LastOwner::User, bool create = false,
                           mode_t mode = 0700);
    // As open with create, every missing folder of the path made (with mode, under the umask)
    // inside its checked parent.
    std::string openMaking(const std::string& path, LastOwner last = LastOwner::User,
                           mode_t mode = 0700);
    // The folder of that name inside the held parent as a folder of the user's alone, for files
    // that no other user may read or replace: made 0700 when missing, opened without following a
    // link, refused (naming it and its owner) when it is not the user's own or other users may
    // write it, sticky or not; its mode is then made 0700 on its descriptor.
    std::string openOwnWithin(const HeldFolder& parent, const std::string& name);
    void close();
    // A second hold of the same folder (its descriptor duplicated, the same path); not open when
    // this one is not or the descriptor cannot be duplicated (errno tells).
    HeldFolder duplicate() const;

    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    // The path as it was given.
    const std::string& path() const { return path_; }
    // path() + "/" + name, for messages.
    std::string pathOf(const std::string& name) const;

    // The file of that name (no slash in it): openat with O_NOFOLLOW, so a link is never followed
    // (ELOOP). -1 with errno on failure.
    int openFile(const std::string& name, int flags, mode_t mode = 0600) const;
    // As own_files::openOwnForAppend, inside this folder.
    int openOwnForAppend(const std::string& name, mode_t mode) const;
    // As own_files::openOwnLog, inside this folder.
    int openOwnLog(const std::string& name) const;
    // As own_files::createFresh, inside this folder.
    int createFresh(const std::string& name, mode_t mode, int accessFlags) const;
    // A file found by its name, to read back (flags are added to O_RDONLY): opened only when it
    // is the user's own plain file, as the descriptor returned shows (own_files::openOwnAt): -1
    // with ELOOP for a link, EPERM for anything else (another user's file, a second name of a
    // file, a pipe), the system's errno when it is missing. What is read comes from that
    // descriptor, whatever the name shows later.
    int openOwnForReading(const std::string& name, int flags = 0) const;
    // Removes the file (or link) of that name; a missing one counts as removed.
    bool remove(const std::string& name) const;
    // Removes the file of that name only when it is the user's own plain file, as a descriptor
    // of the entry itself shows (a link is not followed); a missing one counts as removed.
    // Anything else stays as it is: false with ELOOP (a link) or EPERM. No mode is changed
    // first (removing a name needs no write access to the file), and the folder's rules keep
    // any other user from putting something else in the file's place before it goes: the user's
    // file in a folder closed to others, or sticky, is renamed and removed by the user alone.
    bool removeOwnFile(const std::string& name) const;
    // Why the file of that name was refused with the error (as own_files::fileRefusal says it),
    // with what was not done to it ("imported", "removed").
    std::string refusalOf(const std::string& name, int error, const std::string& notDone) const;
    bool rename(const std::string& from, const std::string& to) const;
    // Removes the folder of that name with everything below it, walking by descriptor: each
    // folder is opened without following a link and its entries removed inside it, so that a link
    // anywhere in the tree, one swapped in during the walk too, is removed as itself and nothing
    // outside the tree is removed. A file or link of that name is removed as itself; a missing
    // one counts as removed. "" when removed, else what stayed and why (errno set).
    std::string removeTree(const std::string& name) const;
    // Flushes the folder (its names) to the disk.
    bool sync() const;

private:
    std::string hold(const std::string& path, LastOwner last, bool createLast, bool createMissing,
                     mode_t mode);

    int fd_ = -1;
    std::string path_;
};

// Opens the file to read (flags are added to O_RDONLY) without following a link that another user
// could have planted: a link in a folder that a user other than root and the program's owns, or
// that other users may write (unless the sticky bit keeps them from replacing a link of root's or
// the program user's). Such a link ends the walk with ELOOP, plantedLink then naming it. -1 with
// errno on failure; othersControlFolder, when given, receives whether the folder that holds the
// file is one another user owns or may write (where a name missing now may be planted next).
int openWithoutPlantedLink(const std::string& path, int flags, std::string& plantedLink,
                           bool* othersControlFolder = nullptr);
// The same for a folder, opened to be read (O_RDONLY | O_DIRECTORY); a planted link ends the walk
// with EPERM, plantedLink naming it.
int openFolderWithoutPlantedLink(const std::string& path, std::string& plantedLink);

} // namespace platform
