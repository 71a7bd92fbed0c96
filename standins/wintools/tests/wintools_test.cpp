/*
 * Runs the cmd, reg and sc tools as separate processes and checks their exit codes, their output
 * and the files they leave behind. The CommandInterpreter fixture builds a tree with mixed-case
 * names, a name without a dot, a nested folder whose name holds a space, a link to a file outside
 * the tree and a link that loops back above it. Its tests check that xcopy, COPY and DIR never
 * follow links inside a walk, skip FIFOs and unreadable folders, and keep working when a folder is
 * swapped for a link. RegistryTool covers the 32-bit registry view and the export format, and
 * ServiceControlTool covers the service life cycle and its refusals.
 */
#include "platform/path_map.h"
#include "platform/text.h"

#include "tests/support/program_run.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The tools' executables lie in the folder named by TOVIX_WINTOOLS_SYSTEM_DIR.
std::string toolPath(const std::string& tool) {
    return std::string(TOVIX_WINTOOLS_SYSTEM_DIR) + "/" + tool;
}

std::vector<std::string> narrowed(const std::vector<std::wstring>& arguments) {
    std::vector<std::string> narrow;
    for (const auto& argument : arguments)
        narrow.push_back(platform::wideToUtf8(argument));
    return narrow;
}

// The tool run as a process; the arguments reach it as given, as from a split command line.
tovix::test::ProgramRun runTool(const std::string& tool,
                                const std::vector<std::wstring>& arguments) {
    return tovix::test::runProgram(toolPath(tool), narrowed(arguments));
}

// Root reads every folder: as root, the tool runs as "nobody" through setpriv, on a tree handed
// to that user first. Nothing when setpriv or that user is missing.
std::optional<tovix::test::ProgramRun>
runToolUnprivileged(const std::string& tool, const std::vector<std::wstring>& arguments,
                    const std::string& tree) {
    // A user other than root is already denied a folder with no permissions, so the tool runs
    // directly.
    if (::geteuid() != 0)
        return runTool(tool, arguments);
    const passwd* user = ::getpwnam("nobody");
    const group* users = ::getgrnam("nogroup");
    if (!fs::exists("/usr/bin/setpriv") || user == nullptr || users == nullptr)
        return std::nullopt;
    ::lchown(tree.c_str(), user->pw_uid, users->gr_gid);
    // lchown changes links themselves, not their targets. This hands the whole tree to nobody, so
    // the dropped user can read everything except the folder with no permissions.
    for (const auto& entry : fs::recursive_directory_iterator(tree))
        ::lchown(entry.path().c_str(), user->pw_uid, users->gr_gid);
    // setpriv switches the real and effective user and group to nobody and nogroup and drops the
    // supplementary groups before running the tool.
    std::vector<std::string> command = {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                        toolPath(tool)};
    const std::vector<std::string> narrow = narrowed(arguments);
    command.insert(command.end(), narrow.begin(), narrow.end());
    return tovix::test::runProgram("/usr/bin/setpriv", command);
}

std::wstring windows(const std::string& native) {
    return platform::nativeToWindowsPath(native);
}

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CommandInterpreter : public ::testing::Test {
protected:
    // Each file tests one matching rule. a.LOG tests case, b.log.1 matches "*.log*" but not
    // "*.log", README has no dot, and sub/skip me/d.log sits in the excluded folder. linked.log
    // points outside the tree, and loop points at the temporary root, which holds the tree itself,
    // so following it would recurse.
    void SetUp() override {
        fs::create_directories(source() + "/sub/skip me");
        std::ofstream(source() + "/a.LOG") << "a";
        std::ofstream(source() + "/b.log.1") << "b";
        std::ofstream(source() + "/README") << "no dot";
        std::ofstream(source() + "/sub/c.log") << "c";
        std::ofstream(source() + "/sub/skip me/d.log") << "d";
        std::ofstream(dir.file("secret")) << "secret";
        fs::create_symlink(dir.file("secret"), source() + "/linked.log");
        fs::create_directory_symlink(dir.path(), source() + "/loop");
    }
    std::string source() const { return dir.file("source folder"); }
    tovix::test::ScopedTempDir dir;
};

TEST_F(CommandInterpreter, XcopyMasksIgnoreCaseSkipLinksAndHonourTheExcludeList) {
    // The exclude list has one CRLF-ended line; any path that contains "\skip me\" is left out.
    std::ofstream(dir.file("exclude.txt")) << "\\skip me\\\r\n";
    // The folder in Windows form, or native with the mask after a backslash or a slash; drive C
    // elsewhere leaves the copied paths in native form, which the exclude list still matches.
    const std::wstring native = platform::utf8ToWide(source());
    const struct {
        std::wstring source;
        std::optional<std::string> driveC;
    } forms[] = {{windows(source()) + L"\\*.log*", std::nullopt},
                 {native + L"\\*.log*", std::nullopt},
                 {native + L"/*.log*", std::nullopt},
                 {native + L"\\*.log*", dir.file("drive c")}};
    for (const auto& form : forms) {
        // Sets TOVIX_DRIVE_C for this pass, or clears it when the form gives none.
        const tovix::test::ScopedEnv driveC("TOVIX_DRIVE_C", form.driveC);
        const std::string copy = dir.file("copy");
        // The copy is cleared before each pass so files from an earlier form cannot pass the
        // checks.
        fs::remove_all(copy);
        const tovix::test::ProgramRun run = runTool(
            "cmd", {L"/c", L"xcopy", L"/Y", L"/I", L"/S", form.source, platform::utf8ToWide(copy),
                    L"/EXCLUDE:" + windows(dir.file("exclude.txt"))});
        const std::string shown = platform::wideToUtf8(form.source);
        EXPECT_EQ(run.exitCode, 0) << shown << "\n" << run.output;
        // Exactly three files qualify: a.LOG, b.log.1 and sub/c.log.
        EXPECT_TRUE(run.output.find("3 File(s) copied") != std::string::npos) << run.output;
        EXPECT_EQ(read(copy + "/a.LOG"), "a") << shown;
        EXPECT_EQ(read(copy + "/b.log.1"), "b") << shown;
        EXPECT_EQ(read(copy + "/sub/c.log"), "c") << shown;
        EXPECT_FALSE(fs::exists(copy + "/sub/skip me")) << shown;
        // symlink_status checks the entry itself, so even a copied link whose target is gone would
        // fail the check.
        EXPECT_FALSE(fs::exists(fs::symlink_status(copy + "/linked.log"))) << shown;
        EXPECT_FALSE(fs::exists(copy + "/loop")) << shown;
    }

    // "*.*" takes names without a dot too.
    const tovix::test::ProgramRun all =
        runTool("cmd", {L"/c", L"xcopy", windows(source()) + L"\\*.*", windows(dir.file("all"))});
    EXPECT_EQ(all.exitCode, 0);
    EXPECT_TRUE(fs::exists(dir.file("all/README")));
    // Without /S, only the top level of the tree is copied.
    EXPECT_FALSE(fs::exists(dir.file("all/sub"))); // no /S
}

TEST_F(CommandInterpreter, CopyFollowsTheLinkItIsGivenAndNeverWritesThroughOne) {
    // Given a link as the source, COPY copies the file the link points to.
    EXPECT_EQ(runTool("cmd", {L"/c", L"COPY", L"/Y", windows(source() + "/linked.log"),
                              windows(dir.file("out"))})
                  .exitCode,
              0);
    EXPECT_EQ(read(dir.file("out")), "secret");
    fs::create_symlink(dir.file("secret"), dir.file("planted"));
    // A link as the destination makes COPY fail with code 1, and the check below shows that the
    // link's target is unchanged.
    EXPECT_EQ(runTool("cmd", {L"/c", L"copy", L"/Y", windows(source() + "/a.LOG"),
                              windows(dir.file("planted"))})
                  .exitCode,
              1);
    EXPECT_EQ(read(dir.file("secret")), "secret");
    const tovix::test::ProgramRun copied = runTool(
        "cmd", {L"/c", L"copy", L"/Y", windows(source() + "/a.LOG"), windows(dir.file("plain"))});
    EXPECT_EQ(copied.exitCode, 0);
    EXPECT_EQ(read(dir.file("plain")), "a");
}

// A FIFO is never opened (that would wait for a writer): COPY refuses it, XCOPY names it and
// goes on, as it does a folder that cannot be read.
TEST_F(CommandInterpreter, AFifoAndAnUnreadableFolderAreNamedAndLeftOut) {
    // Only COPY's refusal is checked here; the FIFO also stays in the tree for the xcopy run.
    ASSERT_EQ(::mkfifo((source() + "/pipe.log").c_str(), 0600), 0);
    const tovix::test::ProgramRun copy = runTool(
        "cmd", {L"/c", L"COPY", L"/Y", windows(source() + "/pipe.log"), windows(dir.file("p"))});
    EXPECT_EQ(copy.exitCode, 1);
    EXPECT_NE(copy.output.find("Not copied, not a regular file: "), std::string::npos);
    fs::create_directories(source() + "/locked");
    // The folder with no permissions is the one xcopy must report and skip.
    fs::permissions(source() + "/locked", fs::perms::none);
    const auto xcopy = runToolUnprivileged(
        "cmd", {L"/c", L"xcopy", L"/S", windows(source()) + L"\\*.log", windows(dir.file("copy"))},
        dir.path());
    // Permissions are restored before a possible skip, so the temporary tree can still be removed.
    fs::permissions(source() + "/locked", fs::perms::owner_all);
    if (!xcopy)
        GTEST_SKIP() << "as root, an unreadable folder needs setpriv and the user nobody";
    const tovix::test::ProgramRun& run = *xcopy;
    // Code 4 is expected when the copy completes but some entries were left out.
    EXPECT_EQ(run.exitCode, 4) << run.output;
    const std::string shown = platform::wideToUtf8(windows(source()));
    // Skipped entries are named by their path in Windows form, with backslashes.
    EXPECT_NE(run.output.find("Not copied, not a regular file - " + shown + "\\pipe.log\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Access denied, folder not copied - " + shown + "\\locked\n"),
              std::string::npos)
        << run.output;
    // Skipping the FIFO and the locked folder does not stop the copy of the rest of the tree.
    EXPECT_EQ(read(dir.file("copy/sub/c.log")), "c");
}

// A folder of the tree swapped for a link to another folder between its listing and its walk
// (as a user who may write the tree can do at any moment): the walk never enters the link, and
// nothing of the other folder is copied or listed.
TEST_F(CommandInterpreter, AFolderSwappedForALinkDuringTheWalkIsNotEntered) {
    const std::string elsewhere = dir.file("elsewhere");
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere + "/elsewhere.log") << "ELSEWHERE";
    fs::create_directory_symlink(elsewhere, source() + "/sub.swap");
    std::atomic<bool> stop{false};
    // RENAME_EXCHANGE swaps the two names in a single step, so at any moment one name is the real
    // folder and the other is the link to elsewhere.
    std::thread swapper([&] {
        while (!stop)
            ::renameat2(AT_FDCWD, (source() + "/sub").c_str(), AT_FDCWD,
                        (source() + "/sub.swap").c_str(), RENAME_EXCHANGE);
    });
    const std::string copy = dir.file("copy");
    int copiedSub = 0;
    std::string leaked;
    // Up to 80 rounds of xcopy and DIR, stopping at the first leak found.
    for (int run = 0; run < 80 && leaked.empty(); ++run) {
        fs::remove_all(copy);
        runTool("cmd", {L"/c", L"xcopy", L"/S", windows(source()) + L"\\*.log", windows(copy)});
        // The real folder is met under either name.
        copiedSub += fs::exists(copy + "/sub/c.log") || fs::exists(copy + "/sub.swap/c.log");
        if (fs::exists(copy + "/sub/elsewhere.log") || fs::exists(copy + "/sub.swap/elsewhere.log"))
            leaked = "xcopy";
        const tovix::test::ProgramRun listing =
            runTool("cmd", {L"/c", L"DIR", L"/B", L"/S", windows(source())});
        if (listing.output.find("elsewhere.log") != std::string::npos)
            leaked = "dir: " + listing.output;
    }
    // The swapper is stopped and joined before the checks, so the tree is stable and the thread is
    // not running when the test ends.
    stop = true;
    swapper.join();
    EXPECT_EQ(leaked, "");
    EXPECT_GT(copiedSub, 0); // the folder itself was copied whenever the walk met it as one
}

TEST_F(CommandInterpreter, DirListsTheTreeWithoutEnteringLinks) {
    // The tool expands %tovix_dir% itself; the trailing backslash still names the folder.
    const tovix::test::ScopedEnv root("tovix_dir", platform::wideToUtf8(windows(source())));
    const tovix::test::ProgramRun run =
        runTool("cmd", {L"/c", L"DIR", L"/B", L"/S", L"/ON", L"%tovix_dir%\\sub\\"});
    EXPECT_EQ(run.exitCode, 0);
    const std::string sub = platform::wideToUtf8(windows(source() + "/sub"));
    // With /ON, entries are sorted by name; the folder line comes before its contents.
    EXPECT_EQ(run.output, sub + "\\c.log\n" + sub + "\\skip me\n" + sub + "\\skip me\\d.log\n");
    // A folder that does not exist makes DIR exit with code 1.
    EXPECT_EQ(runTool("cmd", {L"/c", L"DIR", L"/B", L"/S", windows(dir.file("none"))}).exitCode, 1);
}

TEST(RegistryTool, QueriesAndExportsThe32BitView) {
    tovix::test::ScopedTempDir dir;
    // The values live under WOW6432Node but are queried and exported without it, which shows the
    // 32-bit view is used.
    const tovix::test::ScopedRegistry registry(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Vendor\\App]\n"
        "\"Name\"=\"value\"\n"
        "\"Count\"=dword:0000002a\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Vendor\\App\\Sub]\n"
        "\"Password\"=\"x\"\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Native]\n");
    const tovix::test::ProgramRun query =
        runTool("reg", {L"query", L"HKLM\\SOFTWARE\\Vendor\\App", L"/v", L"count"});
    EXPECT_EQ(query.exitCode, 0);
    EXPECT_EQ(query.output, "\nHKLM\\SOFTWARE\\Vendor\\App\n    Count    REG_DWORD    0x2a\n\n");
    // Native exists but has no value named x, so the query fails with code 1.
    EXPECT_EQ(runTool("reg", {L"query", L"HKLM\\SOFTWARE\\Vendor\\Native", L"/v", L"x"}).exitCode,
              1);

    const std::wstring file = windows(dir.file("out.reg"));
    EXPECT_EQ(runTool("reg", {L"export", L"HKLM\\SOFTWARE\\Vendor", file, L"/y"}).exitCode, 0);
    const std::string bytes = read(dir.file("out.reg"));
    // The file starts with the UTF-16LE byte order mark; the rest is decoded from UTF-16LE before
    // comparing.
    ASSERT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    // The export has CRLF line ends and a header for each key, including Vendor, which has no
    // values, and shows key paths without WOW6432Node.
    EXPECT_EQ(platform::wideToUtf8(platform::utf16leBytesToWide(bytes.substr(2))),
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App]\r\n"
              "\"Name\"=\"value\"\r\n\"Count\"=dword:0000002a\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App\\Sub]\r\n\"Password\"=\"x\"\r\n");
    // An existing file is replaced only with /y.
    EXPECT_EQ(runTool("reg", {L"export", L"HKLM\\SOFTWARE\\Vendor", file}).exitCode, 1);
    // Exporting a key that does not exist fails with code 1.
    EXPECT_EQ(runTool("reg", {L"export", L"HKLM\\SOFTWARE\\Missing", windows(dir.file("m.reg"))})
                  .exitCode,
              1);
}

// The service control tool over the service table of a run folder of the test's own.
class ServiceControlTool : public ::testing::Test {
protected:
    tovix::test::ProgramRun sc(const std::vector<std::wstring>& arguments) {
        return runTool("sc", arguments);
    }
    // Both services are stopped so no sleep process outlives the test; stopping one that is not
    // running only fails.
    void TearDown() override {
        for (const wchar_t* name : {L"app", L"db"})
            sc({L"stop", name});
    }
    tovix::test::ScopedTempDir dir;
    // dir is declared before runDir, so dir.file is already valid when runDir is built.
    tovix::test::ScopedEnv runDir{"TOVIX_RUN_DIR", dir.file("run")};
};

TEST_F(ServiceControlTool, CreatesAServiceThatStartsItsCommandAfterItsDependency) {
    const std::string marker = dir.file("started by the service");
    // The value of binPath= must come as the next argument.
    ASSERT_EQ(sc({L"create", L"db", L"binPath=", L"/bin/sleep 600"}).exitCode, 0);
    const tovix::test::ProgramRun created =
        sc({L"create", L"app", L"binPath=",
            L"/bin/sh -c \"touch '" + platform::utf8ToWide(marker) + L"'; exec sleep 600\"",
            L"start=", L"auto", L"depend=", L"db", L"DisplayName=", L"The app"});
    EXPECT_EQ(created.exitCode, 0) << created.output;
    EXPECT_EQ(created.output, "[SC] CreateService SUCCESS\n");

    const std::string config = sc({L"qc", L"app"}).output;
    // Labels are padded to one column, so each search includes the padding spaces.
    EXPECT_NE(config.find("START_TYPE         : 2   AUTO_START"), std::string::npos) << config;
    EXPECT_NE(config.find("DEPENDENCIES       : db\n"), std::string::npos) << config;
    EXPECT_NE(config.find("DISPLAY_NAME       : The app\n"), std::string::npos) << config;
    EXPECT_NE(config.find("BINARY_PATH_NAME   : /bin/sh -c"), std::string::npos) << config;

    // The dependency must run first; then the command runs as the service's process.
    const tovix::test::ProgramRun early = sc({L"start", L"app"});
    // Starting app while db is not running is refused.
    EXPECT_EQ(early.exitCode, 1);
    EXPECT_NE(early.output.find("[SC] StartService FAILED 1068:"), std::string::npos);
    EXPECT_EQ(sc({L"start", L"db"}).exitCode, 0);
    const tovix::test::ProgramRun started = sc({L"start", L"app"});
    EXPECT_EQ(started.exitCode, 0) << started.output;
    EXPECT_NE(started.output.find("STATE              : 4  RUNNING"), std::string::npos);
    // The command starts apart from sc, so the test polls for the marker for up to 60 seconds, in
    // steps of 0.1 s.
    for (int i = 0; i < 600 && !fs::exists(marker); ++i)
        ::usleep(100000);
    EXPECT_TRUE(fs::exists(marker));

    // A running service is neither deleted nor left without its dependency.
    EXPECT_NE(sc({L"delete", L"app"}).output.find("FAILED 1061:"), std::string::npos);
    // Stopping db while app, which depends on it, is running is refused.
    EXPECT_NE(sc({L"stop", L"db"}).output.find("FAILED 1051:"), std::string::npos);
    EXPECT_NE(sc({L"stop", L"app"}).output.find("STATE              : 1  STOPPED"),
              std::string::npos);
    EXPECT_EQ(sc({L"delete", L"app"}).output, "[SC] DeleteService SUCCESS\n");
    const tovix::test::ProgramRun gone = sc({L"query", L"app"});
    // After the delete, querying app fails because the service cannot be opened.
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_NE(gone.output.find("[SC] OpenService FAILED 1060:\n\nThe specified service does not "
                               "exist as an installed service."),
              std::string::npos)
        << gone.output;
}

TEST_F(ServiceControlTool, RefusesWhatItCannotDoAndSaysWhy) {
    ASSERT_EQ(sc({L"create", L"db", L"binPath=", L"/bin/sleep 600"}).exitCode, 0);
    // Each case must exit with code 1 and print its text somewhere in the output.
    const struct {
        std::vector<std::wstring> arguments;
        const char* says;
    } cases[] = {
        {{L"create", L"db", L"binPath=", L"/bin/true"}, "FAILED 1073:"},
        // The value follows its option as the next argument, as the original tool wants it.
        {{L"create", L"x", L"binPath=/bin/true"}, "Unknown option binPath=/bin/true"},
        {{L"create", L"x", L"binPath="}, "The option binPath= has no value"},
        {{L"create", L"x", L"start=", L"auto"}, "binPath= <command>"},
        {{L"create", L"x", L"binPath=", L"/bin/true", L"start=", L"boot"}, "not boot"},
        {{L"create", L"a/b", L"binPath=", L"/bin/true"}, "FAILED 123:"},
        {{L"start", L"missing"}, "OpenService FAILED 1060:"},
        {{L"stop", L"db"}, "ControlService FAILED 1062:"},
        {{L"qc"}, "needs a service name"},
        {{L"pause", L"db"}, "Unknown command pause"},
    };
    for (const auto& c : cases) {
        const tovix::test::ProgramRun run = sc(c.arguments);
        EXPECT_EQ(run.exitCode, 1) << c.says;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
    // A service created without start= gets DEMAND_START, with the number 3.
    EXPECT_NE(sc({L"qc", L"db"}).output.find("3   DEMAND_START"), std::string::npos);
}

} // namespace
