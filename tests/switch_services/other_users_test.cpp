// schemalift run by root while another user (nobody) works against it: swaps a folder of its own
// on the way to the export, puts a pipe behind root's link, empties the product root.
#include "tests/support/file_text.h"
#include "tests/support/other_user.h"
#include "tests/switch_services/switch_machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using switch_test::fileText;
using switch_test::SwitchOnAMachine;
using tovix::test::namesIn;
using tovix::test::ProgramRun;

// A process of nobody's doing `work` over and over until it is killed.
pid_t loopAsNobody(const std::function<void()>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (!tovix::test::becomeNobody())
            ::_exit(1);
        for (;;)
            work();
    }
    return child;
}

void end(pid_t child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// A folder of nobody's among the test's files, which nobody can reach.
class NobodyBeside : public SwitchOnAMachine {
protected:
    std::string nobodysFolder() {
        const auto other = *tovix::test::otherUser();
        ::chmod(files_.path().c_str(), 0755);
        const std::string folder = files_.file("nobodys");
        fs::create_directory(folder);
        EXPECT_EQ(::chown(folder.c_str(), other.uid, other.gid), 0);
        return folder;
    }
};

// nobody swaps its folder, which holds root's export folder, with its link to a root-only
// folder while root exports there again and again: every export is refused naming nobody's
// folder, and the root-only folder gets no file, no byte and no leftover.
TEST_F(NobodyBeside, AnExportThroughAFolderAnotherUserSwapsNeverWritesElsewhere) {
    if (!tovix::test::otherUser())
        GTEST_SKIP() << "needs root and the user nobody";
    const auto other = *tovix::test::otherUser();
    const std::string theirs = nobodysFolder();
    fs::create_directory(theirs + "/exports");
    const std::string rootOnly = files_.file("root-only");
    fs::create_directory(rootOnly);
    fs::permissions(rootOnly, fs::perms::owner_all);
    std::ofstream(rootOnly + "/data.xml") << "secret";
    ASSERT_EQ(::symlink(rootOnly.c_str(), (theirs + "/link").c_str()), 0);
    ASSERT_EQ(::lchown((theirs + "/link").c_str(), other.uid, other.gid), 0);
    const pid_t swapper = loopAsNobody([&] {
        ::renameat2(AT_FDCWD, (theirs + "/exports").c_str(), AT_FDCWD, (theirs + "/link").c_str(),
                    RENAME_EXCHANGE);
    });
    for (int run = 0; run < 8; ++run) {
        const ProgramRun exported =
            schemalift({"--export", "--data-file=" + theirs + "/exports/data.xml"});
        EXPECT_EQ(exported.exitCode, 1) << exported.output;
    }
    end(swapper);
    EXPECT_NE(upgradeLog().find("is reached through " + theirs + ", a folder of the user nobody"),
              std::string::npos)
        << upgradeLog();
    EXPECT_EQ(namesIn(rootOnly), std::set<std::string>{"data.xml"});
    EXPECT_EQ(fileText(rootOnly + "/data.xml"), "secret");
}

// root's own link leads to a pipe in nobody's folder: without a reader the export fails at once
// instead of waiting for one; with nobody reading, it fails before a byte is written.
TEST_F(NobodyBeside, AnExportToALinkToAnotherUsersPipeNeitherHangsNorGivesItAByte) {
    if (!tovix::test::otherUser())
        GTEST_SKIP() << "needs root and the user nobody";
    const auto other = *tovix::test::otherUser();
    const std::string theirs = nobodysFolder();
    const std::string fifo = theirs + "/out";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(::chown(fifo.c_str(), other.uid, other.gid), 0);
    const std::string link = files_.file("export.xml");
    ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);

    const auto start = std::chrono::steady_clock::now();
    const ProgramRun unread = schemalift({"--export", "--data-file=" + link});
    EXPECT_EQ(unread.exitCode, 1) << unread.output;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_NE(upgradeLog().find("is a pipe that no process reads"), std::string::npos)
        << upgradeLog();

    // nobody holds the pipe open to read for a few seconds, and says how many bytes it got.
    const std::string received = files_.file("received");
    std::ofstream(received) << "";
    ::chown(received.c_str(), other.uid, other.gid);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t reader = ::fork();
    if (reader == 0) {
        if (!tovix::test::becomeNobody())
            ::_exit(1);
        const int in = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (in < 0 || ::write(ready[1], "1", 1) != 1)
            ::_exit(1);
        std::size_t total = 0;
        char buffer[4096];
        for (int tick = 0; tick < 100; ++tick) {
            for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;)
                total += static_cast<std::size_t>(n);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::ofstream(received) << total;
        ::_exit(0);
    }
    ::close(ready[1]);
    char opened = 0;
    ASSERT_EQ(::read(ready[0], &opened, 1), 1);
    ::close(ready[0]);
    const ProgramRun refused = schemalift({"--export", "--data-file=" + link});
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(upgradeLog().find("is not a device, pipe or socket of root"), std::string::npos)
        << upgradeLog();
    ::waitpid(reader, nullptr, 0);
    EXPECT_EQ(fileText(received), "0");
}

// An empty product root is refused naming the setting, before anything is made in the current
// folder (which may be another user's).
TEST_F(SwitchOnAMachine, AnEmptyProductRootIsAnErrorBeforeAnythingIsMade) {
    registry_ = std::make_unique<tovix::test::ScopedRegistry>(
        tovix::test::installationRegistryText() +
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n"
        "\"PRODUCT_ROOT_D\"=\"\"\n");
    const std::string current = files_.file("current");
    fs::create_directory(current);
    const fs::path before = fs::current_path();
    fs::current_path(current);
    const ProgramRun run = schemalift({"--export", "--data-file=" + files_.file("x.xml")});
    fs::current_path(before);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.output.find("PRODUCT_ROOT_D"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::is_empty(current));
    EXPECT_FALSE(fs::exists(files_.file("x.xml")));
}

} // namespace
