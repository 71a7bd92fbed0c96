#include "platform/file_replacement.h"
#include "platform/held_folder.h"
#include "platform/own_files.h"
#include "tests/support/file_text.h"
#include "tests/support/other_user.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::HeldFolder;
using tovix::test::namesIn;
using tovix::test::ScopedTempDir;

const auto kOther = tovix::test::otherUser();

void makeFolder(const std::string& path, mode_t mode, bool theirs = false) {
    fs::create_directory(path);
    ::chmod(path.c_str(), mode);
    if (theirs)
        ::chown(path.c_str(), kOther->uid, kOther->gid);
}

void makeLink(const std::string& target, const std::string& path, bool theirs) {
    ::symlink(target.c_str(), path.c_str());
    if (theirs)
        ::lchown(path.c_str(), kOther->uid, kOther->gid);
}

// Every folder from "/" is looked at, not the last alone: one of another user's, or one others
// may write without the sticky bit, or another user's link anywhere on the way, refuses the
// path, naming the folder and its owner; a missing last folder is made inside its checked
// parent.
TEST(HeldFolder, EveryFolderOnThePathFromTheRootIsRootsOrTheUsersAndClosedToOthers) {
    if (!kOther)
        GTEST_SKIP() << "needs root and the user nobody";
    ScopedTempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    makeFolder(dir.file("mine"), 0755);
    makeFolder(dir.file("theirs"), 0755, true);
    makeFolder(dir.file("open"), 0777);
    makeFolder(dir.file("shared"), 01777);
    for (const char* parent : {"mine", "theirs", "open", "shared"})
        makeFolder(dir.file(parent) + "/leaf", 0700);
    makeLink(dir.file("mine"), dir.file("planted"), true);
    makeLink(dir.file("mine"), dir.file("ours"), false);
    tovix::test::writeFileText(dir.file("file"), "");
    const struct {
        std::string path;
        bool create;
        std::string refusal; // "" when held
        int error;
    } cases[] = {
        {dir.file("mine/leaf"), false, "", 0},
        {dir.file("shared/leaf"), false, "", 0},
        {dir.file("ours/leaf"), false, "", 0},
        {dir.file("mine/new"), true, "", 0},
        {dir.file("theirs/leaf"), false,
         "The folder " + dir.file("theirs/leaf") + " is reached through " + dir.file("theirs") +
             ", a folder of the user nobody",
         EPERM},
        {dir.file("open/leaf"), false,
         "The folder " + dir.file("open/leaf") + " is reached through " + dir.file("open") +
             " of the user root, which other users may write (mode 0777)",
         EPERM},
        {dir.file("planted/leaf"), false,
         "The folder " + dir.file("planted/leaf") + " is reached through " + dir.file("planted") +
             ", a link of the user nobody: give the folder itself",
         EPERM},
        {dir.file("theirs/new"), true, "a folder of the user nobody", EPERM},
        {dir.file("file/leaf"), false, dir.file("file") + " is not a folder", ENOTDIR},
        {dir.file("mine/absent/leaf"), true, dir.file("mine/absent"), ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HeldFolder held;
        const std::string refusal = held.open(c.path, HeldFolder::LastOwner::User, c.create);
        const int error = errno;
        if (c.refusal.empty()) {
            ASSERT_EQ(refusal, "");
            const int fd = held.createFresh("made", 0600, O_WRONLY);
            ASSERT_GE(fd, 0);
            ::close(fd);
            EXPECT_TRUE(fs::exists(c.path + "/made"));
            continue;
        }
        EXPECT_FALSE(held.isOpen());
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        EXPECT_EQ(error, c.error);
    }
    EXPECT_FALSE(fs::exists(dir.file("theirs/new")));
}

// A folder whose files are the user's alone (a collection, its archive) is made 0700 inside its
// held parent, or narrowed to 0700 when the user's; another user's, one others may write (sticky
// or not), a link or a file at its name is refused naming it and its owner, and left as it was.
TEST(HeldFolder, AFolderOfTheUsersAloneIsMadeNarrowedOrRefusedNamingItsOwner) {
    if (!kOther)
        GTEST_SKIP() << "needs root and the user nobody";
    ScopedTempDir dir;
    ::chmod(dir.path().c_str(), 01777);
    makeFolder(dir.file("readable"), 0755);
    makeFolder(dir.file("theirs"), 0700, true);
    makeFolder(dir.file("open"), 0777);
    makeFolder(dir.file("shared"), 01777);
    makeFolder(dir.file("elsewhere"), 0755);
    makeLink(dir.file("elsewhere"), dir.file("link"), true);
    tovix::test::writeFileText(dir.file("file"), "");
    ::chmod(dir.file("file").c_str(), 0644);
    const struct {
        const char* name;
        std::string refusal; // "" when held
        int error;
        mode_t mode; // of what is at the name (or the link's target) afterwards
    } cases[] = {
        {"missing", "", 0, 0700},
        {"readable", "", 0, 0700},
        {"theirs", "The folder " + dir.file("theirs") + " belongs to the user nobody, not to root",
         EPERM, 0700},
        {"open",
         "The folder " + dir.file("open") +
             " of the user root may be written by other "
             "users (mode 0777)",
         EPERM, 0777},
        {"shared", "may be written by other users (mode 1777)", EPERM, 01777},
        {"link", dir.file("link") + " is a link of the user nobody, not a folder", ENOTDIR, 0755},
        {"file", dir.file("file") + " is a file of the user root, not a folder", ENOTDIR, 0644},
    };
    HeldFolder parent;
    ASSERT_EQ(parent.open(dir.path(), HeldFolder::LastOwner::UserOrRoot), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldFolder held;
        const std::string refusal = held.openOwnWithin(parent, c.name);
        const int error = errno;
        struct stat st {};
        ASSERT_EQ(::stat(dir.file(c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        if (c.refusal.empty()) {
            ASSERT_EQ(refusal, "");
            EXPECT_EQ(held.path(), dir.file(c.name));
            const int fd = held.createFresh("made", 0600, O_WRONLY);
            EXPECT_GE(fd, 0);
            ::close(fd);
            continue;
        }
        EXPECT_FALSE(held.isOpen());
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(namesIn(dir.file("elsewhere")), std::set<std::string>{});
}

// The folders missing on a path are made one by one, each 0700 inside its checked parent; below
// another user's folder nothing is made.
TEST(HeldFolder, MissingFoldersOfAPathAreMadeEachInsideItsCheckedParent) {
    if (!kOther)
        GTEST_SKIP() << "needs root and the user nobody";
    ScopedTempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    makeFolder(dir.file("theirs"), 0777, true);
    HeldFolder held;
    ASSERT_EQ(held.openMaking(dir.file("a/b/c")), "");
    for (const char* made : {"a", "a/b", "a/b/c"}) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.file(made).c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    }
    const std::string refusal = held.openMaking(dir.file("theirs/a/b"));
    EXPECT_NE(refusal.find("a folder of the user nobody"), std::string::npos) << refusal;
    EXPECT_EQ(namesIn(dir.file("theirs")), std::set<std::string>{});
}

// A tree is removed entry by entry inside the folders opened: its links, to files and to folders
// outside it, are removed as links; what they lead to stays whole.
TEST(HeldFolder, ATreeIsRemovedWithItsLinksAndNothingTheyLeadTo) {
    ScopedTempDir dir;
    const std::string outside = dir.file("outside");
    makeFolder(outside, 0700);
    tovix::test::writeFileText(outside + "/kept", "kept");
    const std::string tree = dir.file("tree");
    fs::create_directories(tree + "/a/b/c");
    tovix::test::writeFileText(tree + "/a/b/c/file", "x");
    tovix::test::writeFileText(tree + "/a/file", "x");
    makeLink(outside, tree + "/a/folder-link", false);
    makeLink(outside + "/kept", tree + "/a/b/file-link", false);
    ASSERT_EQ(::mkfifo((tree + "/a/fifo").c_str(), 0600), 0);
    ::chmod((tree + "/a/b").c_str(), 0500);
    makeLink(outside, dir.file("link"), false);

    HeldFolder held;
    ASSERT_EQ(held.open(dir.path()), "");
    EXPECT_EQ(held.removeTree("tree"), "");
    EXPECT_EQ(held.removeTree("link"), "");
    EXPECT_EQ(held.removeTree("missing"), "");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"outside"});
    EXPECT_EQ(namesIn(outside), std::set<std::string>{"kept"});
    EXPECT_EQ(tovix::test::fileText(outside + "/kept"), "kept");
}

// While a tree is removed, its subfolder is swapped with a link to a root-only folder, as fast
// as a thread can: round after round, the link is removed as a link and every file of the
// root-only folder stays.
TEST(HeldFolder, AFolderSwappedForALinkDuringARemovalNeverLeadsItOutsideTheTree) {
    ScopedTempDir dir;
    const std::string rootOnly = dir.file("root-only");
    makeFolder(rootOnly, 0700);
    std::set<std::string> files;
    for (int i = 0; i < 200; ++i) {
        files.insert("secret" + std::to_string(i));
        tovix::test::writeFileText(rootOnly + "/secret" + std::to_string(i), "secret");
    }
    const std::string tree = dir.file("tree");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string folder = tree + "/work";
        const std::string link = tree + "/link";
        while (!stop)
            ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    });
    HeldFolder held;
    ASSERT_EQ(held.open(dir.path()), "");
    int removed = 0;
    for (int round = 0; round < 300 && namesIn(rootOnly) == files; ++round) {
        fs::create_directories(tree + "/work");
        for (int i = 0; i < 20; ++i)
            tovix::test::writeFileText(tree + "/work/f" + std::to_string(i), "");
        ::symlink(rootOnly.c_str(), (tree + "/link").c_str());
        // A swap between the listing and the removal may leave an entry for the next attempt.
        for (int attempt = 0; attempt < 20 && fs::exists(fs::symlink_status(tree)); ++attempt)
            removed += held.removeTree("tree").empty();
    }
    stop = true;
    swapper.join();
    EXPECT_GT(removed, 0);
    EXPECT_EQ(namesIn(rootOnly), files);
}

// nobody swaps a folder of its own, which holds root's export and session folders, with its link
// to a root-only folder, as fast as it can, while root writes there dozens of times: every
// write is refused naming nobody's folder, and the root-only folder is never written,
// created in or appended to.
TEST(HeldFolder, ASwapOfAFolderOnTheWayNeverLeadsAWriteIntoAnotherFolder) {
    if (!kOther)
        GTEST_SKIP() << "needs root and the user nobody";
    ScopedTempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string theirs = dir.file("nobodys");
    makeFolder(theirs, 0755, true);
    makeFolder(theirs + "/work", 0755);
    const std::string rootOnly = dir.file("root-only");
    makeFolder(rootOnly, 0700);
    tovix::test::writeFileText(rootOnly + "/data.xml", "secret");
    tovix::test::writeFileText(rootOnly + "/migration.log", "secret");
    ::chmod((rootOnly + "/migration.log").c_str(), 0600);

    const pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        if (!tovix::test::becomeNobody())
            ::_exit(1);
        const std::string work = theirs + "/work";
        const std::string link = theirs + "/link";
        ::symlink(rootOnly.c_str(), link.c_str());
        for (;;)
            ::renameat2(AT_FDCWD, work.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    }
    int refused = 0;
    for (int run = 0; run < 50; ++run) {
        platform::FileReplacement exported;
        if (!exported.open(theirs + "/work/data.xml")) {
            refused += exported.refusal().find("nobody") != std::string::npos;
        } else {
            platform::own_files::writeAll(exported.descriptor(), "rows");
            exported.commit();
        }
        HeldFolder session;
        if (session.open(theirs + "/work", HeldFolder::LastOwner::User, true).empty()) {
            const int fd = session.openOwnLog("migration.log");
            if (fd >= 0) {
                platform::own_files::writeAll(fd, "line");
                ::close(fd);
            }
        } else {
            ++refused;
        }
    }
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    EXPECT_EQ(refused, 100);
    EXPECT_EQ(namesIn(rootOnly), (std::set<std::string>{"data.xml", "migration.log"}));
    EXPECT_EQ(tovix::test::fileText(rootOnly + "/data.xml"), "secret");
    EXPECT_EQ(tovix::test::fileText(rootOnly + "/migration.log"), "secret");
}

// What informer copies: a link in a folder another user owns or may write is not followed
// (it could lead to any of root's files); a link of root's or the user's in a sticky folder, a
// link in a folder closed to others, and another user's plain file are read.
TEST(HeldFolder, ReadingFollowsNoLinkAnotherUserCouldHavePlanted) {
    if (!kOther)
        GTEST_SKIP() << "needs root and the user nobody";
    ScopedTempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string secret = dir.file("secret");
    tovix::test::writeFileText(secret, "root's");
    makeFolder(dir.file("theirs"), 0755, true);
    makeFolder(dir.file("open"), 0777);
    makeFolder(dir.file("shared"), 01777);
    makeFolder(dir.file("closed"), 0755);
    makeLink(secret, dir.file("theirs/panel.log"), true);
    makeLink(secret, dir.file("open/panel.log"), false);
    makeLink(secret, dir.file("shared/theirs.log"), true);
    makeLink(secret, dir.file("shared/ours.log"), false);
    makeLink(secret, dir.file("closed/panel.log"), true);
    makeLink(dir.file("closed"), dir.file("open/logs"), false);
    tovix::test::writeFileText(dir.file("theirs/plain.log"), "theirs");
    const struct {
        const char* path;
        const char* planted; // the link refused, "" when the file is read
    } cases[] = {
        {"theirs/panel.log", "theirs/panel.log"},
        {"open/panel.log", "open/panel.log"},
        {"shared/theirs.log", "shared/theirs.log"},
        {"open/logs/panel.log", "open/logs"},
        {"shared/ours.log", ""},
        {"closed/panel.log", ""},
        {"theirs/plain.log", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string planted;
        const int fd = platform::openWithoutPlantedLink(dir.file(c.path), 0, planted);
        if (*c.planted != '\0') {
            EXPECT_LT(fd, 0);
            EXPECT_EQ(errno, ELOOP);
            EXPECT_EQ(planted, dir.file(c.planted));
            continue;
        }
        ASSERT_GE(fd, 0) << std::strerror(errno);
        EXPECT_EQ(planted, "");
        char buffer[16] = {};
        EXPECT_GT(::read(fd, buffer, sizeof buffer), 0);
        ::close(fd);
    }
    // A name missing now could be planted next in a folder others control, not in a closed one.
    for (const auto& [folder, controlled] :
         {std::pair{"theirs", true}, std::pair{"open", true}, std::pair{"closed", false}}) {
        std::string planted;
        bool othersControl = !controlled;
        EXPECT_LT(platform::openWithoutPlantedLink(dir.file(folder) + "/absent.log", 0, planted,
                                                   &othersControl),
                  0);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(othersControl, controlled) << folder;
    }
}

// A file found by its name in a sticky folder every user may write is read back or removed only
// when it is the user's own plain file, as the descriptor of what was opened shows; a read-only
// one of the user's goes with no change of mode. Whatever else is there (a link, a second name of
// a root-only file, a pipe, another user's file, a folder) is neither read nor removed, and the
// file it leads to keeps its mode and bytes.
TEST(HeldFolder, AFileFoundByItsNameIsReadOrRemovedOnlyWhenItIsTheUsersOwn) {
    ScopedTempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string secret = dir.file("secret");
    const std::string shared = dir.file("shared");
    makeFolder(shared, 01777);
    const struct {
        const char* what;
        std::function<void(const std::string& name)> plant;
        int error; // 0: the user's own, read and removed
        bool needsOtherUser = false;
    } cases[] = {
        {"own file", [](auto& name) { tovix::test::writeFileText(name, "mine"); }, 0},
        {"own read-only file",
         [](auto& name) {
             tovix::test::writeFileText(name, "mine");
             ::chmod(name.c_str(), 0400);
         },
         0},
        {"link", [&](auto& name) { makeLink(secret, name, kOther.has_value()); }, ELOOP},
        {"second name", [&](auto& name) { ::link(secret.c_str(), name.c_str()); }, EPERM},
        {"pipe", [](auto& name) { ::mkfifo(name.c_str(), 0666); }, EPERM},
        {"folder", [](auto& name) { makeFolder(name, 0755); }, EPERM},
        {"file of another user",
         [](auto& name) {
             tovix::test::writeFileText(name, "theirs");
             ::chmod(name.c_str(), 0666);
             ::chown(name.c_str(), kOther->uid, kOther->gid);
         },
         EPERM, true},
    };
    HeldFolder held;
    ASSERT_EQ(held.open(shared, HeldFolder::LastOwner::UserOrRoot), "");
    for (const auto& c : cases) {
        if (c.needsOtherUser && !kOther)
            continue;
        SCOPED_TRACE(c.what);
        tovix::test::writeFileText(secret, "root's");
        ::chmod(secret.c_str(), 0400);
        c.plant(shared + "/rows.xml");
        for (const bool removing : {false, true}) {
            errno = 0;
            int fd = -1;
            const bool done = removing ? held.removeOwnFile("rows.xml")
                                       : (fd = held.openOwnForReading("rows.xml")) >= 0;
            const int error = errno;
            if (c.error == 0) {
                ASSERT_TRUE(done) << std::strerror(error);
                if (!removing) {
                    char bytes[8] = {};
                    EXPECT_EQ(::read(fd, bytes, sizeof bytes), 4);
                    EXPECT_STREQ(bytes, "mine");
                }
            } else {
                EXPECT_FALSE(done);
                EXPECT_EQ(error, c.error);
                EXPECT_NE(
                    held.refusalOf("rows.xml", error, "imported").find(": it is not imported"),
                    std::string::npos);
            }
            if (fd >= 0)
                ::close(fd);
        }
        EXPECT_EQ(fs::exists(fs::symlink_status(shared + "/rows.xml")), c.error != 0);
        EXPECT_EQ(tovix::test::fileText(secret), "root's");
        struct stat status {};
        ::stat(secret.c_str(), &status);
        EXPECT_EQ(status.st_mode & 07777, 0400u);
        fs::remove(shared + "/rows.xml");
    }
}

// A stream written in place is opened without waiting and checked on its descriptor: a pipe
// with no reader fails at once, and another user's pipe behind the caller's own link (its
// reader would receive the export) gets not one byte.
TEST(FileReplacement, AStreamIsCheckedOnItsDescriptorAndNeverWaitedFor) {
    ScopedTempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir.file("stdout");
    ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
    const auto start = std::chrono::steady_clock::now();
    platform::FileReplacement unread;
    EXPECT_FALSE(unread.open(link));
    EXPECT_EQ(errno, ENXIO);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_NE(unread.refusal().find("a pipe that no process reads"), std::string::npos)
        << unread.refusal();

    if (!kOther)
        return;
    ASSERT_EQ(::chown(fifo.c_str(), kOther->uid, kOther->gid), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    platform::FileReplacement theirs;
    EXPECT_FALSE(theirs.open(link));
    EXPECT_EQ(errno, EPERM);
    EXPECT_NE(theirs.refusal().find("is not a device, pipe or socket of root:"), std::string::npos)
        << theirs.refusal();
    EXPECT_FALSE(platform::replaceFile(link, "the database"));
    char buffer[64];
    EXPECT_LE(::read(reader, buffer, sizeof buffer), 0);
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// A log is its writer's alone: made 0600, or 0640 in a folder whose set-group-id bit gives its
// files the group of the log's readers; a log of the user's left open to others is narrowed
// when it is opened, and keeps its lines.
TEST(OwnFiles, ALogIsItsWritersOrItsFoldersReaderGroupsAlone) {
    ScopedTempDir dir;
    const struct {
        const char* what;
        mode_t folderMode;
        int existingMode; // -1: no file yet
        mode_t expected;
    } cases[] = {
        {"new", 0755, -1, 0600},
        {"left readable", 0755, 0644, 0600},
        {"left writable", 0755, 0666, 0600},
        {"already private", 0755, 0600, 0600},
        {"new, reader group", 02750, -1, 0640},
        {"left readable, reader group", 02750, 0664, 0640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir.file(c.what);
        makeFolder(folder, c.folderMode);
        if (c.existingMode >= 0) {
            tovix::test::writeFileText(folder + "/x.log", "old ");
            ::chmod((folder + "/x.log").c_str(), static_cast<mode_t>(c.existingMode));
        }
        HeldFolder held;
        ASSERT_EQ(held.open(folder), "");
        const int fd = held.openOwnLog("x.log");
        ASSERT_GE(fd, 0) << std::strerror(errno);
        platform::own_files::writeAll(fd, "new");
        ::close(fd);
        struct stat st;
        ASSERT_EQ(::stat((folder + "/x.log").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected);
        EXPECT_EQ(tovix::test::fileText(folder + "/x.log"),
                  c.existingMode >= 0 ? "old new" : "new");
    }
}

} // namespace
