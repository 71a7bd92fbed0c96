// The switch, the import and the start of the product's SQL server on a machine set up as an
// administrator sets it up: the services registered with "sc create" in the service table of
// the test's own run folder, the management service a real process that the switch stops and
// starts again, schemalift run as a process with nothing scripted.
#include "tests/support/other_user.h"
#include "tests/switch_services/switch_machine.h"

#include <ctime>
#include <fcntl.h>
#include <future>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using switch_test::fileText;
using switch_test::SwitchOnAMachine;
using tovix::test::ProgramRun;

TEST_F(SwitchOnAMachine, TheSwitchMovesThePanelAndRestartsTheRegisteredServices) {
    // The panel's folders open to every user, as installed: the logs are what keeps them out.
    for (const std::string& folder :
         {files_.path(), root(), root() + "/admin", root() + "/admin/logs"})
        ::chmod(folder.c_str(), 0755);
    tovix::test::ScratchDatabase target;
    const auto& s = server();
    const ProgramRun result = schemalift(
        {"--switch-tovix-database", "--host=localhost", "--port=" + std::to_string(s.port),
         "--db=" + target.name(), "--login=" + s.login, "--password=" + s.password});
    ASSERT_EQ(result.exitCode, 0) << result.output << upgradeLog();
    EXPECT_NE(upgradeLog().find("DB Switch complete..."), std::string::npos) << upgradeLog();
    tovix::test::AdminConnection moved(target.name());
    for (const char* query :
         {"select * from misc order by param", "select * from clients order by id"})
        EXPECT_EQ(moved.rows(query), admin().rows(query)) << query;

    // The service was stopped and started again on the settings the switch wrote.
    EXPECT_NE(fileText(settingsFile()).find("mySQLDBName=" + target.name() + "\n"),
              std::string::npos)
        << fileText(settingsFile());
    EXPECT_NE(sc({"query", "tovixsrv"}).output.find("4  RUNNING"), std::string::npos);
    EXPECT_TRUE(waitForManagementService());
    // The new database is on the product's own server: it starts, and starts with the machine.
    EXPECT_NE(sc({"query", "TovixSQLServer"}).output.find("4  RUNNING"), std::string::npos);
    EXPECT_NE(sc({"qc", "TovixSQLServer"}).output.find("2   AUTO_START"), std::string::npos);
    EXPECT_EQ(result.output.find(s.password), std::string::npos);

    // Every statement of the switch is in the log, with the rows it moved: another user reads
    // no byte of it.
    for (const auto& entry : std::filesystem::directory_iterator(root() + "/admin/logs")) {
        const std::string path = entry.path().string();
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << path;
        if (tovix::test::canActAsOtherUser()) {
            EXPECT_EQ(tovix::test::runAsNobody(
                          [&] { return ::open(path.c_str(), O_RDONLY) < 0 ? "refused" : "read"; }),
                      "refused")
                << path;
        }
    }
}

TEST_F(SwitchOnAMachine, AFailedSwitchLogsItsCauseAndLeavesThePanelWorkingWhereItWas) {
    const auto& s = server();
    const std::string settingsBefore = fileText(settingsFile());
    // The new database's account is refused by the server.
    const ProgramRun result = schemalift(
        {"--switch-tovix-database", "--host=localhost", "--port=" + std::to_string(s.port),
         "--db=" + databaseName() + "_new", "--login=nobody_here", "--password=wrong"});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    const std::string log = upgradeLog();
    const size_t cause = log.find("Access denied for user 'nobody_here'");
    const size_t removed = log.find("so the exported data /");
    ASSERT_NE(cause, std::string::npos) << log;
    ASSERT_NE(removed, std::string::npos) << log;
    EXPECT_LT(cause, removed);
    EXPECT_EQ(log.find("DB Switch complete..."), std::string::npos);
    EXPECT_EQ(fileText(settingsFile()), settingsBefore);
    EXPECT_TRUE(waitForManagementService());
    EXPECT_NE(sc({"query", "tovixsrv"}).output.find("4  RUNNING"), std::string::npos);
    admin().execute("drop database if exists `" + databaseName() + "_new`");
}

TEST_F(SwitchOnAMachine, ImportAndServiceDependenciesStartTheProductsSqlServer) {
    const ProgramRun dependencies = schemalift({"--update-service-dependencies"});
    EXPECT_EQ(dependencies.exitCode, 0) << dependencies.output;
    EXPECT_NE(sc({"query", "TovixSQLServer"}).output.find("4  RUNNING"), std::string::npos);
    EXPECT_NE(sc({"qc", "TovixSQLServer"}).output.find("2   AUTO_START"), std::string::npos);

    const std::string data = files_.file("data.xml");
    ASSERT_EQ(schemalift({"--export", "--data-file=" + data}).exitCode, 0) << upgradeLog();
    const auto misc = admin().rows("select * from misc order by param");
    admin().execute("update misc set val = 'changed'");
    const ProgramRun imported = schemalift(
        {"--import", "--schema-file=" + root() + "/admin/db/kdxdb.xml", "--data-file=" + data});
    EXPECT_EQ(imported.exitCode, 0) << imported.output << upgradeLog();
    EXPECT_EQ(admin().rows("select * from misc order by param"), misc);
}

// Another user reads the process list over and over while a switch runs: from the moment the
// program has taken the password out of its command line (the first read that shows the option
// without its value) no read shows it again. Run as "nobody" when the tests run as root.
TEST_F(SwitchOnAMachine, TheProcessListNeverShowsThePasswordAfterTheStart) {
    tovix::test::ScratchDatabase target;
    const auto& s = server();
    std::vector<std::string> arguments = {
        SCHEMALIFT_PATH,           "--switch-tovix-database",
        "--host=localhost",        "--port=" + std::to_string(s.port),
        "--db=" + target.name(),   "--login=" + s.login,
        "--password=" + s.password};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, SCHEMALIFT_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Each read is one line; the reader stops once the program has gone (been waited for).
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string loop =
        "while [ -e " + proc + " ]; do tr '\\0' ' ' < " + proc + "/cmdline 2>/dev/null; echo; done";
    auto reader = std::async(std::launch::async, [&] {
        return tovix::test::otherUser() ? tovix::test::runAsOtherUser("/bin/sh", {"-c", loop})
                                        : tovix::test::runProgram("/bin/sh", {"-c", loop});
    });
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const ProgramRun reads = reader.get();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << upgradeLog();

    std::istringstream lines(reads.output);
    int hidden = 0;
    int shownAfterStart = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" --password= ") != std::string::npos)
            ++hidden;
        else if (hidden > 0 && line.find(s.password) != std::string::npos)
            ++shownAfterStart;
    }
    EXPECT_GT(hidden, 0) << reads.output.substr(0, 2000);
    EXPECT_EQ(shownAfterStart, 0);
}

// The export writes the whole database: a folder that another user owns, or may write without
// the sticky bit, is refused naming it and its owner, and nothing is written there.
TEST_F(SwitchOnAMachine, AnExportIntoAFolderAnotherUserControlsIsRefused) {
    const auto other = tovix::test::otherUser();
    for (const bool theirs : {false, true}) {
        if (theirs && !other)
            continue;
        const std::string folder = files_.file(theirs ? "theirs" : "open");
        std::filesystem::create_directory(folder);
        std::filesystem::permissions(folder, theirs ? std::filesystem::perms(0755)
                                                    : std::filesystem::perms::all);
        if (theirs) {
            ASSERT_EQ(::chown(folder.c_str(), other->uid, other->gid), 0);
        }
        const ProgramRun exported = schemalift({"--export", "--data-file=" + folder + "/data.xml"});
        EXPECT_EQ(exported.exitCode, 1) << exported.output;
        EXPECT_NE(upgradeLog().find("The folder " + folder), std::string::npos) << upgradeLog();
        EXPECT_NE(upgradeLog().find(theirs ? "belongs to the user nobody"
                                           : "may be written by other users (mode 0777)"),
                  std::string::npos)
            << upgradeLog();
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
}

// In a logs folder that other users can write (with the sticky bit: without it the folder is
// refused), a link planted at the name of today's log is never followed: the program says once
// that its log cannot be written, and goes on.
TEST_F(SwitchOnAMachine, ALinkPlantedInAWritableLogsFolderIsNeverFollowed) {
    const std::string logs = root() + "/admin/logs";
    std::filesystem::permissions(logs,
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    const std::string target = files_.file("root-only");
    std::ofstream(target) << "secret";
    char today[16];
    const std::time_t now = std::time(nullptr);
    std::strftime(today, sizeof today, "%Y%m%d", std::localtime(&now));
    std::filesystem::create_symlink(target, logs + "/tovixlog_schemalift" + today + ".log");
    const ProgramRun run = schemalift({"--update-service-dependencies"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("is a link, which is not followed"), std::string::npos) << run.output;
    EXPECT_EQ(fileText(target), "secret");
}

} // namespace
