// The programs as a hostile local user meets them: names planted and mutexes held by user
// nobody in the shared mutex folder before a root program's first use.
#include "platform/errors.h"
#include "platform/sync_objects.h"
#include "tests/support/other_user.h"
#include "tests/support/program_run.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tovix::test::ProgramRun;

// A product root, its logs folder and a run folder of the test's own, reachable by nobody.
class SquattedNames : public ::testing::Test {
protected:
    SquattedNames()
        : registry_("[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n"
                    "\"PRODUCT_ROOT_D\"=\"" +
                    root_.path() + "\"\n"),
          runDir_("TOVIX_RUN_DIR", root_.file("run")),
          eventLog_("TOVIX_EVENTLOG_FILE", root_.file("events.jsonl")) {
        ::chmod(root_.path().c_str(), 0755);
        fs::create_directories(root_.file("admin/logs"));
        fs::create_directories(mutexFolder());
        ::chmod(root_.file("run").c_str(), 0755);
        ::chmod(mutexFolder().c_str(), 01777);
    }

    void SetUp() override {
        if (!tovix::test::canActAsOtherUser())
            GTEST_SKIP() << "needs root to act as two users";
    }

    std::string mutexFolder() const { return root_.file("run/mutex"); }

    // schemalift, ended after 20 seconds (exit code 124) if it still runs then.
    ProgramRun schemalift(const std::vector<std::string>& arguments) {
        std::vector<std::string> line = {"-s", "KILL", "20", SCHEMALIFT_PATH};
        line.insert(line.end(), arguments.begin(), arguments.end());
        return tovix::test::runProgram("/usr/bin/timeout", line);
    }

    tovix::test::ScopedTempDir root_;
    tovix::test::ScopedRegistry registry_;
    tovix::test::ScopedEnv runDir_;
    tovix::test::ScopedEnv eventLog_;
};

// A link, a FIFO or a folder nobody put at the upgrade log mutex's name: the upgrade still
// writes its log, and the link's target is left as it was.
TEST_F(SquattedNames, TheUpgradeWritesItsLogWhateverAnotherUserPlantedAtTheLogMutexsName) {
    const std::string target = root_.file("target");
    std::ofstream(target) << "keep";
    const std::string name = mutexFolder() + "/schemalift";
    const struct {
        const char* what;
        std::function<bool()> plant; // run as nobody
    } cases[] = {
        {"link", [&] { return ::symlink(target.c_str(), name.c_str()) == 0; }},
        {"fifo", [&] { return ::mkfifo(name.c_str(), 0666) == 0; }},
        {"folder", [&] { return ::mkdir(name.c_str(), 0777) == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_.file("admin/logs"));
        fs::create_directories(root_.file("admin/logs"));
        for (const auto& entry : fs::directory_iterator(mutexFolder()))
            fs::remove_all(entry.path());
        ASSERT_EQ(tovix::test::runAsNobody([&] { return c.plant() ? "planted" : "refused"; }),
                  "planted");
        const ProgramRun run =
            schemalift({"--upgrade", "--from-version=12", "--to-version=12", "--no-backup"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output, "");
        int logs = 0;
        for (const auto& entry : fs::directory_iterator(root_.file("admin/logs")))
            logs +=
                entry.path().filename() != "schemalift-run.lock" && fs::file_size(entry.path()) > 0;
        EXPECT_EQ(logs, 1) << "the upgrade log was written";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
    }
    std::ifstream kept(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
}

// nobody takes the event log's registration lock first and keeps it: a root program's first
// Error line does not wait for it, and the program ends as it should.
TEST_F(SquattedNames, TheRegistrationLockHeldByAnotherUserDoesNotDelayAnError) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const bool held =
            tovix::test::becomeNobody() &&
            CreateMutexW(nullptr, TRUE, L"{F485C63C-FF60-4c1a-A4BF-A3958C9F3D32}") != nullptr &&
            GetLastError() == ERROR_SUCCESS;
        if (::write(ready[1], held ? "1" : "0", 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(held, '1');

    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run =
        schemalift({"--export", "--data-file=" + root_.file("missing/folder/x.xml")});
    const auto took = std::chrono::steady_clock::now() - start;
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_LT(took, std::chrono::seconds(10));
    // The program took a registration lock of its own: root's, open to root alone.
    struct stat st {};
    ASSERT_EQ(::stat((mutexFolder() + "/{F485C63C-FF60-4c1a-A4BF-A3958C9F3D32}").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

} // namespace
