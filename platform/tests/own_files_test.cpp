/*
 * Tests the own_files helpers, which must not write through anything another user could have put
 * under a name. The cases cover appending only to the user's own plain file, making a fresh
 * private file in place of whatever held the name, refusing folders that others may write or own
 * or that are reached through their links, and taking a private lock file. The kPlanted cases put
 * a symlink, a dangling symlink, a hard link, a FIFO or a file of kOther under the name. Each case
 * runs in a fresh ScopedTempDir and checks that a target file holding secret is left as it was.
 * The expected texts show that the tests run as root with nobody as the other user.
 */
#include "platform/own_files.h"
#include "tests/support/file_text.h"
#include "tests/support/other_user.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace own = platform::own_files;
using tovix::test::ScopedTempDir;

std::string read(const std::string& path) {
    return tovix::test::fileText(path);
}

void write(const std::string& path, const std::string& bytes) {
    tovix::test::writeFileText(path, bytes);
}

// lstat reports a link's own status, not its target's. A failed call leaves the zeroed struct,
// whose mode is no regular file.
struct stat statusOf(const std::string& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status;
}

// What another user may have left under a name: each case puts it there and says whether it
// needs another user to exist.
struct Planted {
    const char* what;
    // Gets the name to plant and a target holding secret, which a write through the planted object
    // would change.
    std::function<void(const std::string& name, const std::string& target)> plant;
    // Set only for the case that chowns a file to kOther; such cases are skipped when there is no
    // other user.
    bool needsOtherUser = false;
};

// Tested with !kOther for whether another user is available; when one is, its uid and gid are used
// for chown and lchown.
const auto kOther = tovix::test::otherUser();

// The dangling-link case removes the target first, so a write through the link would create it
// again. The hard link shares the target's data, so a write through it would change secret.
const Planted kPlanted[] = {
    {"a link to a file", [](auto& name, auto& target) { ::symlink(target.c_str(), name.c_str()); }},
    {"a link to no file",
     [](auto& name, auto& target) {
         ::unlink(target.c_str());
         ::symlink(target.c_str(), name.c_str());
     }},
    {"a second name of a file",
     [](auto& name, auto& target) { ::link(target.c_str(), name.c_str()); }},
    {"a pipe", [](auto& name, auto&) { ::mkfifo(name.c_str(), 0666); }},
    {"a file of another user",
     [](auto& name, auto&) {
         // chmod 0666 keeps the file writable to this user after the chown, so only the ownership
         // check can refuse it.
         write(name, "theirs");
         ::chmod(name.c_str(), 0666);
         ::chown(name.c_str(), kOther->uid, kOther->gid);
     },
     true},
};

// The first open creates the file with mode 0640. Reopening appends even after a seek to 0, so the
// text reads one and then two. Each planted case must fail with ELOOP, EPERM or ENXIO, leave the
// target unchanged, and get a non-empty text from fileRefusal.
TEST(OwnFiles, AppendsOnlyToTheUsersOwnPlainFile) {
    ScopedTempDir dir;
    const std::string name = dir.file("app.log");
    const int fresh = own::openOwnForAppend(name, 0640);
    ASSERT_GE(fresh, 0) << std::strerror(errno);
    ASSERT_TRUE(own::writeAll(fresh, "one\n"));
    ::close(fresh);
    const int again = own::openOwnForAppend(name, 0640);
    ASSERT_GE(again, 0);
    ::lseek(again, 0, SEEK_SET); // appending wherever the position is
    ASSERT_TRUE(own::writeAll(again, "two\n"));
    ::close(again);
    EXPECT_EQ(read(name), "one\ntwo\n");
    EXPECT_EQ(statusOf(name).st_mode & 07777, 0640u);

    for (const Planted& p : kPlanted) {
        if (p.needsOtherUser && !kOther)
            continue;
        ScopedTempDir each;
        const std::string planted = each.file("app.log");
        const std::string target = each.file("root-only");
        write(target, "secret");
        p.plant(planted, target);
        // Cleared so that the saved error can only have been set by this open.
        errno = 0;
        const int fd = own::openOwnForAppend(planted, 0640);
        const int error = errno;
        EXPECT_EQ(fd, -1) << p.what;
        if (fd >= 0)
            ::close(fd);
        EXPECT_TRUE(error == ELOOP || error == EPERM || error == ENXIO) << p.what << ": " << error;
        // A dangling link has no target to compare. Instead the target must still be absent, which
        // shows the open did not create it through the link.
        if (std::string(p.what) != "a link to no file") {
            EXPECT_EQ(read(target), "secret") << p.what;
        } else {
            EXPECT_NE(::access(target.c_str(), F_OK), 0) << p.what << ": made through the link";
        }
        EXPECT_FALSE(own::fileRefusal(planted, error).empty());
    }
}

// A link is refused as not followed. A second hard link is described as having another name. A
// file of kOther is described as belonging to nobody, not to root.
TEST(OwnFiles, RefusalsNameTheFileAndItsOwner) {
    ScopedTempDir dir;
    ::symlink("/nonexistent", dir.file("link").c_str());
    EXPECT_EQ(own::fileRefusal(dir.file("link"), ELOOP),
              dir.file("link") + " is a link, which is not followed: it is not written into");
    write(dir.file("file"), "");
    ::link(dir.file("file").c_str(), dir.file("second").c_str());
    EXPECT_NE(own::fileRefusal(dir.file("second"), EPERM).find("has another name"),
              std::string::npos);
    if (!kOther)
        return;
    write(dir.file("theirs"), "");
    ::chown(dir.file("theirs").c_str(), kOther->uid, kOther->gid);
    EXPECT_EQ(own::fileRefusal(dir.file("theirs"), EPERM),
              dir.file("theirs") +
                  " belongs to the user nobody, not to root: it is not written into");
}

// Unlike appending, createFresh must succeed over every planted case. It must leave a new regular
// file with one link, owned by the effective user, with mode 0600 and the written text, while the
// target keeps its content.
TEST(OwnFiles, AFreshFileIsMadeInThePlaceOfWhateverHadTheName) {
    for (const Planted& p : kPlanted) {
        if (p.needsOtherUser && !kOther)
            continue;
        ScopedTempDir dir;
        const std::string name = dir.file("record.new");
        const std::string target = dir.file("root-only");
        write(target, "secret");
        p.plant(name, target);
        const int fd = own::createFresh(name, 0600, O_WRONLY);
        ASSERT_GE(fd, 0) << p.what << ": " << std::strerror(errno);
        ASSERT_TRUE(own::writeAll(fd, "record"));
        ::close(fd);
        EXPECT_EQ(read(name), "record") << p.what;
        const struct stat made = statusOf(name);
        EXPECT_TRUE(S_ISREG(made.st_mode) && made.st_nlink == 1 && made.st_uid == ::geteuid())
            << p.what;
        EXPECT_EQ(made.st_mode & 07777, 0600u) << p.what;
        if (std::string(p.what) != "a link to no file") {
            EXPECT_EQ(read(target), "secret") << p.what;
        }
    }
}

// Folders of this user pass at 0700, 0755 and sticky 01777. Group or world write without the
// sticky bit is refused, with the mode shown in octal. A folder of kOther is refused by owner
// name, even when it is sticky.
TEST(OwnFiles, AFolderOthersMayWriteOrOwnIsRefusedByNameAndOwner) {
    ScopedTempDir dir;
    const struct {
        const char* name;
        mode_t mode;
        bool toOtherUser;
        const char* refusal; // part of the text; "" when accepted
    } cases[] = {
        {"private", 0700, false, ""},
        {"readable", 0755, false, ""},
        {"sticky", 01777, false, ""},
        {"open", 0777, false, "may be written by other users (mode 0777)"},
        {"group", 0775, false, "may be written by other users (mode 0775)"},
        {"theirs", 0755, true, "belongs to the user nobody, not to root"},
        {"theirs-sticky", 01777, true, "belongs to the user nobody"},
    };
    for (const auto& c : cases) {
        if (c.toOtherUser && !kOther)
            continue;
        const std::string folder = dir.file(c.name);
        ::mkdir(folder.c_str(), 0700);
        ::chmod(folder.c_str(), c.mode);
        if (c.toOtherUser)
            ::chown(folder.c_str(), kOther->uid, kOther->gid);
        const std::string refusal = own::folderRefusal(folder);
        // An empty refusal field means the folder must be accepted, so folderRefusal must return
        // an empty string.
        if (*c.refusal == '\0') {
            EXPECT_EQ(refusal, "") << c.name;
            continue;
        }
        EXPECT_NE(refusal.find("The folder " + folder + " "), std::string::npos) << refusal;
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
    write(dir.file("file"), "");
    EXPECT_EQ(own::folderRefusal(dir.file("file")), dir.file("file") + " is not a folder");

    // A link another user made on the way leads where that user likes, one's own does not.
    ::symlink(dir.file("readable").c_str(), dir.file("mine").c_str());
    // A link of the user's own, followed through a trailing slash, reaches readable and is
    // accepted.
    EXPECT_EQ(own::folderRefusal(dir.file("mine") + "/"), "");
    if (!kOther)
        return;
    ::symlink(dir.file("readable").c_str(), dir.file("planted").c_str());
    ::lchown(dir.file("planted").c_str(), kOther->uid, kOther->gid);
    // lchown gave the link itself to kOther. Both the link and a path through it ending in /. are
    // refused, naming the link and its owner.
    for (const std::string& through : {dir.file("planted"), dir.file("planted") + "/."})
        EXPECT_EQ(own::folderRefusal(through),
                  "The folder " + through + " is reached through " + dir.file("planted") +
                      ", a link of the user nobody: give the folder itself");
}

// Whatever held the lock file's name before, the lock is then a private file of this user, and
// a process that still holds the old file (opened while it was readable) holds up no one.
TEST(OwnFiles, TheLockFileIsTheWritersPrivateFile) {
    // Two more cases are added: an old 0644 lock file of this user, and no file at all.
    std::vector<Planted> cases(std::begin(kPlanted), std::end(kPlanted));
    cases.push_back({"a lock file of an older version", [](auto& name, auto&) {
                         write(name, "");
                         ::chmod(name.c_str(), 0644);
                     }});
    cases.push_back({"nothing", [](auto&, auto&) {}});
    for (const Planted& p : cases) {
        if (p.needsOtherUser && !kOther)
            continue;
        ScopedTempDir dir;
        const std::string name = dir.file("table.lock");
        const std::string target = dir.file("root-only");
        write(target, "secret");
        p.plant(name, target);
        // A reader that opened the old file, and holds its lock.
        const int old = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // The old file is locked first whenever something could be opened. O_NONBLOCK keeps the
        // open of the FIFO from waiting for a writer.
        if (old >= 0)
            ::flock(old, LOCK_EX | LOCK_NB);
        // Must still succeed while the old lock is held, returning a locked descriptor on a
        // private 0600 regular file with one link, owned by the effective user.
        const int fd = own::lockOwnLockFile(name);
        ASSERT_GE(fd, 0) << p.what << ": " << std::strerror(errno);
        const struct stat lock = statusOf(name);
        EXPECT_TRUE(S_ISREG(lock.st_mode) && lock.st_uid == ::geteuid() && lock.st_nlink == 1)
            << p.what;
        EXPECT_EQ(lock.st_mode & 07777, 0600u) << p.what;
        // A separate open of the file now under the name must find it locked. This shows that the
        // lock is held on the new file and that the old holder holds up no one.
        const int other = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1) << p.what << ": the lock is not held";
        ::close(other);
        // Both excluded cases leave no target to compare.
        if (std::string(p.what) != "a link to no file" && std::string(p.what) != "nothing") {
            EXPECT_EQ(read(target), "secret") << p.what;
        }
        ::close(fd);
        if (old >= 0)
            ::close(old);
    }
}

} // namespace
