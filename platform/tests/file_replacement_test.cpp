#include "platform/file_replacement.h"
#include "platform/own_files.h"
#include "platform/run_leftovers.h"
#include "tests/support/file_text.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using tovix::test::namesIn;
using tovix::test::ScopedTempDir;

std::string read(const std::string& path) {
    return tovix::test::fileText(path);
}

void write(const std::string& path, const std::string& bytes) {
    tovix::test::writeFileText(path, bytes);
}

// The id of a process that has ended (and been reaped).
pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// Whatever stands under the name (a file of ours, a file of another user, a link to a file
// elsewhere) is replaced by a new file of ours, never opened: the link's target keeps its bytes.
TEST(FileReplacement, ReplacesWhatStandsUnderTheNameAndNeverWritesIntoIt) {
    ScopedTempDir dir, elsewhere;
    const std::string outside = elsewhere.file("root-only");
    struct Case {
        const char* name;
        void (*plant)(const std::string& target, const std::string& outside);
        bool needsRoot;
    };
    const Case cases[] = {
        {"nothing", [](const std::string&, const std::string&) {}, false},
        {"a file of ours, readable by all",
         [](const std::string& target, const std::string&) {
             write(target, "old");
             ::chmod(target.c_str(), 0644);
         },
         false},
        {"a link to another file",
         [](const std::string& target, const std::string& outside) {
             ASSERT_EQ(::symlink(outside.c_str(), target.c_str()), 0);
         },
         false},
        {"a link to a missing file",
         [](const std::string& target, const std::string&) {
             ASSERT_EQ(::symlink("/nonexistent-target", target.c_str()), 0);
         },
         false},
        {"a file of another user, writable by all",
         [](const std::string& target, const std::string&) {
             write(target, "theirs");
             ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
             ::chmod(target.c_str(), 0666);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        write(outside, "keep these bytes");
        const std::string target = dir.file("export.xml");
        std::filesystem::remove(target);
        c.plant(target, outside);
        const mode_t mask = ::umask(0);
        ASSERT_TRUE(platform::replaceFile(target, "new bytes")) << std::strerror(errno);
        ::umask(mask);
        struct stat st;
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(read(target), "new bytes");
        EXPECT_EQ(read(outside), "keep these bytes");
        EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"export.xml"});
    }
}

// A stream the name leads to is written in place, through a link of ours: the link (such as
// /dev/stdout) stays; a link another user planted is replaced. The file made has the mode asked
// for, whatever the umask.
TEST(FileReplacement, StreamsAreWrittenInPlaceAndTheModeIsTheOneAskedFor) {
    ScopedTempDir dir;
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const std::string shellPipe = "/proc/self/fd/" + std::to_string(pipeEnds[1]);
    ASSERT_TRUE(platform::replaceFile(shellPipe, "through the pipe")) << std::strerror(errno);
    ::close(pipeEnds[1]);
    char buffer[64] = {};
    EXPECT_EQ(std::string(buffer, ::read(pipeEnds[0], buffer, sizeof buffer)), "through the pipe");
    ::close(pipeEnds[0]);

    const std::string ourLink = dir.file("stdout");
    ASSERT_EQ(::symlink("/dev/null", ourLink.c_str()), 0);
    ASSERT_TRUE(platform::replaceFile(ourLink, "discarded")) << std::strerror(errno);
    struct stat st;
    ASSERT_EQ(::lstat(ourLink.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    const mode_t mask = ::umask(077);
    const std::string published = dir.file("public.txt");
    EXPECT_TRUE(platform::replaceFile(published, "key", 0644));
    ::umask(mask);
    ASSERT_EQ(::lstat(published.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    if (::geteuid() != 0)
        return;
    const std::string theirLink = dir.file("theirs");
    ASSERT_EQ(::symlink("/dev/null", theirLink.c_str()), 0);
    ASSERT_EQ(::lchown(theirLink.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(platform::replaceFile(theirLink, "ours"));
    EXPECT_EQ(read(theirLink), "ours");
    ASSERT_EQ(::lstat(theirLink.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// Until commit the name holds what it held; a process killed while it writes leaves its
// temporary file, which the next replacement removes once that process has ended, leaving
// those of live processes alone.
TEST(FileReplacement, TheNameHoldsTheOldFileUntilCommitAndKilledWritersLeaveNothingForLong) {
    ScopedTempDir dir;
    const std::string target = dir.file("data.xml");
    write(target, "old");
    {
        platform::FileReplacement file;
        ASSERT_TRUE(file.open(target));
        ASSERT_TRUE(platform::own_files::writeAll(file.descriptor(), "partial"));
        EXPECT_EQ(read(target), "old");
    }
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"data.xml"});

    const pid_t killed = ::fork();
    if (killed == 0) {
        platform::FileReplacement file;
        if (file.open(target) && platform::own_files::writeAll(file.descriptor(), "cut"))
            ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(killed, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(read(target), "old");
    ASSERT_EQ(namesIn(dir.path()).size(), 2u); // the killed writer's file

    platform::FileReplacement live; // a writer still at work keeps its file
    ASSERT_TRUE(live.open(target));
    EXPECT_EQ(namesIn(dir.path()).size(), 2u); // the killed one's went, the live one's came
    ASSERT_TRUE(platform::replaceFile(target, "new"));
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(namesIn(dir.path()).size(), 2u); // the live writer's file stays
    live.abandon();
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"data.xml"});
}

// The folder is the one held at open: moved away before commit, with another folder or a link
// to one put at its path, the new file replaces the target inside the folder held, and nothing
// is made or removed where the path leads by then; an abandoned file goes from the held folder.
TEST(FileReplacement, CommitRenamesAndRemovesInsideTheFolderHeldAtOpen) {
    const struct {
        const char* name;
        bool link; // a link to another folder at the path; else another folder
        bool commit;
    } cases[] = {
        {"another folder at the path, committed", false, true},
        {"a link to another folder at the path, committed", true, true},
        {"a link to another folder at the path, abandoned", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTempDir dir, elsewhere;
        const std::string folder = dir.file("export");
        const std::string moved = dir.file("moved");
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        write(folder + "/data.xml", "old");
        write(elsewhere.file("data.xml"), "elsewhere");

        platform::FileReplacement file;
        ASSERT_TRUE(file.open(folder + "/data.xml")) << std::strerror(errno);
        ASSERT_TRUE(platform::own_files::writeAll(file.descriptor(), "new"));
        ASSERT_EQ(::rename(folder.c_str(), moved.c_str()), 0);
        if (c.link)
            ASSERT_EQ(::symlink(elsewhere.path().c_str(), folder.c_str()), 0);
        else
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        if (c.commit) {
            EXPECT_EQ(file.commit(), platform::FileReplacement::Committed::Replaced)
                << std::strerror(errno);
        } else {
            file.abandon();
        }
        EXPECT_EQ(read(moved + "/data.xml"), c.commit ? "new" : "old");
        EXPECT_EQ(namesIn(moved), std::set<std::string>{"data.xml"});
        EXPECT_EQ(namesIn(elsewhere.path()), std::set<std::string>{"data.xml"});
        EXPECT_EQ(read(elsewhere.file("data.xml")), "elsewhere");
        if (!c.link) {
            EXPECT_TRUE(namesIn(folder).empty());
        }
    }
}

TEST(RunLeftovers, OnlyEntriesOfEndedProcessesOfThisUserGo) {
    ScopedTempDir dir;
    const std::string ended = "run-" + std::to_string(endedProcess()) + "-0000abcd";
    const std::string live = platform::runEntryName("run-", "");
    ASSERT_EQ(::mkdir(dir.file(ended).c_str(), 0700), 0);
    write(dir.file(ended) + "/copy.xml", "rows");
    ASSERT_EQ(::mkdir(dir.file(live).c_str(), 0700), 0);
    write(dir.file("run-" + std::to_string(endedProcess()) + "-1.kept"), "other suffix");
    write(dir.file("run-x-1"), "no process id");
    // A link is never taken for a leftover, nor followed.
    ScopedTempDir elsewhere;
    write(elsewhere.file("kept"), "kept");
    const std::string link = "run-" + std::to_string(endedProcess()) + "-2";
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), dir.file(link).c_str()), 0);

    platform::removeRunLeftovers(dir.path(), "run-", "");
    const std::set<std::string> left = namesIn(dir.path());
    EXPECT_EQ(left.count(ended), 0u);
    EXPECT_EQ(left.count(live), 1u);
    EXPECT_EQ(left.count(link), 1u);
    EXPECT_EQ(left.size(), 4u);
    EXPECT_EQ(read(elsewhere.file("kept")), "kept");
}

} // namespace
