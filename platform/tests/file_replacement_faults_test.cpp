// A file replacement when the system does not play along: a name planted at the temporary
// file's name the moment it is chosen, and a flush that fails before or after the rename. The
// calls are steered from inside this test program, which defines open, openat and fsync in
// front of the C library's (its own program: no other test shares these definitions).
#include "platform/file_replacement.h"
#include "platform/own_files.h"
#include "tests/support/file_text.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// What the next creation of a temporary file (a name ending in ".part") meets at its name.
enum class Plant { Nothing, LinkToVictim, FileOfSomeoneElse };
Plant g_plant = Plant::Nothing;
std::string g_victim; // where the planted link leads

// Which kind of descriptor fsync fails for, with EIO.
enum class FailingFsync { None, File, Folder };
FailingFsync g_failingFsync = FailingFsync::None;

void plantAt(int folder, const char* path) {
    const Plant plant = g_plant;
    g_plant = Plant::Nothing; // once: the next name is free
    if (plant == Plant::LinkToVictim) {
        ::symlinkat(g_victim.c_str(), folder, path);
    } else if (plant == Plant::FileOfSomeoneElse) {
        const int fd = static_cast<int>(
            ::syscall(SYS_openat, folder, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (fd >= 0) {
            (void)!::write(fd, "planted", 7);
            ::close(fd);
        }
    }
}

int openAt(int folder, const char* path, int flags, mode_t mode) {
    const std::string_view name(path);
    if (g_plant != Plant::Nothing && (flags & O_CREAT) != 0 && name.size() > 5 &&
        name.substr(name.size() - 5) == ".part")
        plantAt(folder, path);
    return static_cast<int>(::syscall(SYS_openat, folder, path, flags, mode));
}

mode_t modeArgument(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openAt(AT_FDCWD, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openAt(folder, path, flags, mode);
}

// The large-file names of the same calls.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
int openat64(int folder, const char* path, int flags, ...) __attribute__((alias("openat")));

int fsync(int fd) {
    struct stat st {};
    if (g_failingFsync != FailingFsync::None && ::fstat(fd, &st) == 0 &&
        S_ISDIR(st.st_mode) == (g_failingFsync == FailingFsync::Folder)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

} // extern "C"

namespace {

using tovix::test::namesIn;
using tovix::test::ScopedTempDir;
using Committed = platform::FileReplacement::Committed;

// Whatever is put at the temporary file's name the moment it is chosen (a link to a file
// elsewhere, a file of someone else) is never opened or written: the temporary file is made
// new, under another name.
TEST(FileReplacementFaults, ANamePlantedAtTheTemporaryNameIsNeverWritten) {
    const struct {
        const char* name;
        Plant plant;
    } cases[] = {
        {"a link to a file elsewhere", Plant::LinkToVictim},
        {"a file of someone else", Plant::FileOfSomeoneElse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTempDir dir, elsewhere;
        g_victim = elsewhere.file("victim");
        tovix::test::writeFileText(g_victim, "victim");
        const std::string target = dir.file("data.xml");
        tovix::test::writeFileText(target, "old");

        g_plant = c.plant;
        const bool replaced = platform::replaceFile(target, "new bytes");
        g_plant = Plant::Nothing;
        EXPECT_TRUE(replaced) << std::strerror(errno);
        EXPECT_EQ(tovix::test::fileText(target), "new bytes");
        EXPECT_EQ(tovix::test::fileText(g_victim), "victim");
        struct stat st {};
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The planted name is still there, as it was planted.
        const std::set<std::string> left = namesIn(dir.path());
        ASSERT_EQ(left.size(), 2u);
        const std::string planted =
            dir.file(*left.begin() == "data.xml" ? *left.rbegin() : *left.begin());
        ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
        if (c.plant == Plant::LinkToVictim)
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        else
            EXPECT_EQ(tovix::test::fileText(planted), "planted");
    }
}

// commit says whether the target was replaced: a failure before the rename leaves it as it was
// (and no temporary file), one after it (the folder's flush) leaves it replaced and says so.
TEST(FileReplacementFaults, CommitSaysWhetherTheTargetWasReplaced) {
    const struct {
        const char* name;
        FailingFsync failing;
        bool targetIsFolder; // the rename is refused
        Committed committed;
        int error;
        const char* target; // the target's bytes after commit; null: still a folder
    } cases[] = {
        {"all goes well", FailingFsync::None, false, Committed::Replaced, 0, "new"},
        {"the file's flush fails", FailingFsync::File, false, Committed::NotReplaced, EIO, "old"},
        {"the rename is refused", FailingFsync::None, true, Committed::NotReplaced, EISDIR,
         nullptr},
        {"the folder's flush fails", FailingFsync::Folder, false, Committed::ReplacedNotFlushed,
         EIO, "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTempDir dir;
        const std::string target = dir.file("data.xml");
        if (c.targetIsFolder) {
            ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
            tovix::test::writeFileText(target + "/inside", "kept");
        } else {
            tovix::test::writeFileText(target, "old");
        }
        platform::FileReplacement file;
        ASSERT_TRUE(file.open(target)) << std::strerror(errno);
        ASSERT_TRUE(platform::own_files::writeAll(file.descriptor(), "new"));
        g_failingFsync = c.failing;
        errno = 0;
        const Committed committed = file.commit();
        const int error = errno;
        g_failingFsync = FailingFsync::None;
        EXPECT_EQ(static_cast<int>(committed), static_cast<int>(c.committed));
        if (c.error != 0) {
            EXPECT_EQ(error, c.error) << std::strerror(error);
        }
        if (c.target != nullptr)
            EXPECT_EQ(tovix::test::fileText(target), c.target);
        else
            EXPECT_EQ(tovix::test::fileText(target + "/inside"), "kept");
        EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"data.xml"}) << "no temporary file";
        EXPECT_EQ(file.descriptor(), -1);
    }
    // replaceFile counts a target replaced whose folder could not be flushed as replaced.
    ScopedTempDir dir;
    g_failingFsync = FailingFsync::Folder;
    const bool replaced = platform::replaceFile(dir.file("data.xml"), "new");
    g_failingFsync = FailingFsync::None;
    EXPECT_TRUE(replaced);
}

} // namespace
