// The switch, the import and the start of the product's SQL server on a machine set up as an
// administrator sets it up: the services registered with "sc create" in the service table of
// the test's own run folder, the management service a real process that the switch stops and
// starts again, schemalift run as a process with nothing scripted.
#include "tests/switch_services/switch_machine.h"

namespace {

using switch_test::fileText;
using switch_test::SwitchOnAMachine;
using tovix::test::ProgramRun;

TEST_F(SwitchOnAMachine, TheSwitchMovesThePanelAndRestartsTheRegisteredServices) {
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

} // namespace
