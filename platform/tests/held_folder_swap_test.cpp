// The folder walk meeting a name swapped for a link between the look at it and its open, as
// another user can do to a name of its own in a sticky folder, or to anything in a folder of its
// own. The walk looks at each name without following it before it opens it, and a link the look
// finds is judged as a link: only a swap between the two puts a link before the open itself. The
// swap is made from inside this test program, which defines openat in front of the C library's:
// the first open of the chosen name finds the link there (its own program: no other test shares
// the definition).
#include "platform/held_folder.h"
#include "tests/support/file_text.h"
#include "tests/support/other_user.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::HeldFolder;
using tovix::test::namesIn;
using tovix::test::ScopedTempDir;

const auto kOther = tovix::test::otherUser();

// The name whose next open finds a link in its place, and where the link leads.
std::string g_swappedName;
std::string g_linkTarget;
bool g_swapped = false;

// What another user does to a name of its own: moves it aside and puts a link of its own there.
void swapForLink(int folder, const char* name) {
    g_swappedName.clear(); // once
    const std::string aside = std::string(name) + ".aside";
    g_swapped = ::renameat(folder, name, folder, aside.c_str()) == 0 &&
                ::symlinkat(g_linkTarget.c_str(), folder, name) == 0;
    if (kOther)
        ::fchownat(folder, name, kOther->uid, kOther->gid, AT_SYMLINK_NOFOLLOW);
}

void swapNextOpenOf(const std::string& name, const std::string& linkTarget) {
    g_swappedName = name;
    g_linkTarget = linkTarget;
    g_swapped = false;
}

} // namespace

extern "C" {

int openat(int folder, const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    if (!g_swappedName.empty() && g_swappedName == path)
        swapForLink(folder, path);
    return static_cast<int>(::syscall(SYS_openat, folder, path, flags, mode));
}

// The large-file name of the same call.
int openat64(int folder, const char* path, int flags, ...) __attribute__((alias("openat")));

} // extern "C"

namespace {

void makeFolder(const std::string& path, mode_t mode, bool theirs) {
    fs::create_directory(path);
    ::chmod(path.c_str(), mode);
    if (theirs && kOther)
        ::chown(path.c_str(), kOther->uid, kOther->gid);
}

// Another user's folder in a sticky folder, swapped for that user's link to a folder of root's
// alone after the walk looked at it: the link is not opened through, so the path is refused,
// as the folder would have been, and nothing is made in root's folder.
TEST(HeldFolderSwap, AFolderSwappedForALinkAfterItWasLookedAtIsNeverHeld) {
    const struct {
        const char* name;
        const char* path; // inside the test's folder
        HeldFolder::LastOwner last;
        const char* writtenFolder; // where the file would be made if the link were followed
    } cases[] = {
        {"a folder on the way", "shared/theirs/logs", HeldFolder::LastOwner::User,
         "root-only/logs"},
        {"the last folder", "shared/theirs", HeldFolder::LastOwner::UserOrRoot, "root-only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTempDir dir;
        ::chmod(dir.path().c_str(), 0755);
        makeFolder(dir.file("shared"), 01777, false);
        makeFolder(dir.file("shared/theirs"), 0755, true);
        makeFolder(dir.file("shared/theirs/logs"), 0755, true);
        makeFolder(dir.file("root-only"), 0700, false);
        makeFolder(dir.file("root-only/logs"), 0700, false);

        swapNextOpenOf("theirs", dir.file("root-only"));
        HeldFolder held;
        const std::string refusal = held.open(dir.file(c.path), c.last);
        ASSERT_TRUE(g_swapped) << "the link was not put in the folder's place";
        EXPECT_NE(refusal.find(dir.file("shared/theirs")), std::string::npos) << refusal;
        EXPECT_FALSE(held.isOpen());
        if (held.isOpen()) {
            const int fd = held.createFresh("migration.log", 0600, O_WRONLY);
            if (fd >= 0)
                ::close(fd);
        }
        EXPECT_EQ(namesIn(dir.file(c.writtenFolder)).count("migration.log"), 0u);
    }
}

// Another user's plain file, swapped for that user's link to a file of root's after the walk
// looked at it: neither is read, the open ends with ELOOP, naming the path as a planted link.
TEST(HeldFolderSwap, AFileSwappedForALinkAfterItWasLookedAtIsNotRead) {
    ScopedTempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string secret = dir.file("secret");
    tovix::test::writeFileText(secret, "root's");
    ::chmod(secret.c_str(), 0600);
    makeFolder(dir.file("theirs"), 0755, true);
    const std::string panelLog = dir.file("theirs/panel.log");
    tovix::test::writeFileText(panelLog, "theirs");

    swapNextOpenOf("panel.log", secret);
    std::string planted;
    const int fd = platform::openWithoutPlantedLink(panelLog, 0, planted);
    const int error = errno;
    ASSERT_TRUE(g_swapped) << "the link was not put in the file's place";
    if (fd >= 0) {
        char bytes[16] = {};
        (void)!::read(fd, bytes, sizeof bytes - 1);
        ::close(fd);
        FAIL() << "read through the link: " << bytes;
    }
    EXPECT_EQ(error, ELOOP) << std::strerror(error);
    EXPECT_EQ(planted, panelLog);
}

} // namespace
