// The upgrader run as a process: its commands, their option checks, exit codes and the upgrade log.
#include "runtime/text.h"
#include "schemalift/tests/scripted_service.h"
#include "standins/tovixsrv/harness.h"
#include "sysint/service_control.h"
#include "tests/support/program_run.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tovix::test::ProgramRun;

// A product root with its logs folder, named in a registry of the test's own.
class SchemaLiftProgram : public ::testing::Test {
protected:
    // root_ is declared before registry_ and runDir_, so it is built first and its path can be
    // used in their initializers. The registry names only PRODUCT_ROOT_D, and TOVIX_RUN_DIR points
    // at root/run.
    SchemaLiftProgram()
        : registry_("[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n"
                    "\"PRODUCT_ROOT_D\"=\"" +
                    root_.path() + "\"\n"),
          runDir_("TOVIX_RUN_DIR", root_.file("run")) {
        // The log folder must exist, or the program reports that the upgrade log cannot be
        // written.
        std::filesystem::create_directories(root_.file("admin/logs"));
        std::filesystem::create_directories(root_.file("run"));
    }

    ProgramRun run(const std::vector<std::string>& arguments) {
        return tovix::test::runProgram(SCHEMALIFT_PATH, arguments);
    }

    // Every upgrade log file of the root, decoded, in name order (the run lock file stays
    // beside them).
    std::string upgradeLog() const {
        // The schemalift-run.lock file is left out; every other file must be a dated log.
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(root_.file("admin/logs")))
            if (entry.path().filename() != "schemalift-run.lock")
                files.push_back(entry.path());
        // The names carry an eight-digit date, so name order puts older logs first.
        std::sort(files.begin(), files.end());
        std::string text;
        for (const auto& file : files) {
            EXPECT_TRUE(std::regex_match(file.filename().string(),
                                         std::regex("tovixlog_schemalift\\d{8}\\.log")))
                << file;
            std::ifstream in(file, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            const std::string raw = bytes.str();
            // Each file must start with the UTF-16LE byte order mark FF FE.
            EXPECT_EQ(raw.substr(0, 2), "\xFF\xFE") << file;
            // Decoding is little-endian, two bytes per unit. For example, bytes 41 00 give 'A',
            // while E9 00 is 0xE9, at least 0x80, and gives '?'. The i + 1 bound leaves out an odd
            // trailing byte.
            for (std::size_t i = 2; i + 1 < raw.size(); i += 2) {
                const unsigned unit = static_cast<unsigned char>(raw[i]) |
                                      static_cast<unsigned char>(raw[i + 1]) << 8;
                text += unit < 0x80 ? static_cast<char>(unit) : '?';
            }
        }
        return text;
    }

    tovix::test::ScopedTempDir root_;
    tovix::test::ScopedRegistry registry_;
    tovix::test::ScopedEnv runDir_;
};

const std::string kProgram = SCHEMALIFT_PATH;

// A service configuration in which only the settings are set.
tovixsrv::ServiceProcess::Config serviceConfig(tovixsrv::SettingsStore::Values settings) {
    tovixsrv::ServiceProcess::Config config;
    config.settings = std::move(settings);
    return config;
}

// Each command line must end with exit code 1. regex_match requires the whole output to fit the
// pattern, not just contain it. The cases show that commands are case-sensitive, that an empty
// version or import option counts as missing, and that the error message carries the place where
// it was raised.
TEST_F(SchemaLiftProgram, RefusedCommandLines) {
    const struct {
        std::vector<std::string> arguments;
        std::string pattern; // what the program prints: its Error message
    } cases[] = {
        {{}, "Missing command parameter\n   at \\(vconsoleapp::usage line \\d+\\)\n[^]*"},
        {{"--nosuch", "--from-version=1"},
         "command --nosuch not supported. Possible commands:\n"
         "   --upgrade\n   --save-upgrade-history\n   --switch-tovix-database\n"
         "   --import\n   --export\n   --update-service-dependencies\n"
         "   at \\(vconsoleapp::cmdNotSupported line \\d+\\)\n[^]*"},
        {{"--UPGRADE", "--from-version=1", "--to-version=2"},
         "command --UPGRADE not supported[^]*"},
        {{"--upgrade", "--from-version=11.0.0"},
         "Missing required parameter --to-version. Possible parameters:\n"
         "    --from-version\n    --to-version\n    \\[--no-backup\\]\n[^]*"},
        {{"--upgrade", "--from-version=1", "--to-version=2", "--to=3"},
         "Unexpected parameter --to\\. [^]*"},
        {{"--upgrade", "--from-version=11.0.0", "--to-version=latest"},
         "--to-version 'latest' is not a version\n   at \\(schemalift::go line \\d+\\)\n"
         "   at execute console command --upgrade\\(vconsoleapp::start line \\d+\\)\n[^]*"},
        {{"--upgrade", "--from-version=", "--to-version="},
         "--to-version '' is not a version\n[^]*"},
        {{"--upgrade", "--from-version= ", "--to-version=12"},
         "--from-version ' ' is not a version\n[^]*"},
        {{"--upgrade", "--from-version=11..0", "--to-version=12"},
         "--from-version '11..0' is not a version\n[^]*"},
        {{"--import"},
         "Option --schema-file or --data-file is not specified.\n"
         "   at \\(schemalift::go line \\d+\\)\n[^]*"},
        {{"--import", "--schema-file=", "--data-file="},
         "Option --schema-file or --data-file is not specified.\n[^]*"},
        {{"--export"}, "Missing required parameter --data-file. [^]*"},
        {{"--save-upgrade-history", "--version=1", "--mu=2"}, "Unexpected parameter --mu. [^]*"},
        {{"--switch-tovix-database", "--host=h", "--db=d", "--login=l"},
         "Missing required parameter --password. [^]*"},
        {{"--switch-tovix-database", "--host=h", "--db=d", "--login=l", "--password=p", "--x"},
         "Unexpected parameter --x. [^]*"},
    };
    for (const auto& c : cases) {
        const ProgramRun result = run(c.arguments);
        // A run with no arguments has no last argument to name it.
        const std::string label = c.arguments.empty() ? "(nothing)" : c.arguments.back();
        EXPECT_EQ(result.exitCode, 1) << label << "\n" << result.output;
        EXPECT_TRUE(std::regex_match(result.output, std::regex(c.pattern))) << label << "\n"
                                                                            << result.output;
    }
}

TEST_F(SchemaLiftProgram, UpgradeBetweenEqualVersionsRunsNothingAndSucceeds) {
    for (const std::string from : {"12.1.9", "12.1.9.0"}) {
        const ProgramRun result =
            run({"--upgrade", "--from-version=" + from, "--to-version=12.1.9", "--no-backup"});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        // Nothing is printed when there is nothing to run.
        EXPECT_EQ(result.output, "");
    }
}

TEST_F(SchemaLiftProgram, TheUpgradeLogHoldsEveryMessageWithItsLevel) {
    const ProgramRun ok = run({"--upgrade", "--from-version=12", "--to-version=12", "--no-backup"});
    // This run lacks --to-version and carries a password, so its log lines test both the error
    // entry and the masking.
    const ProgramRun failed = run({"--upgrade", "--from-version=12", "--password=Secret1"});
    ASSERT_EQ(ok.exitCode, 0) << ok.output;
    ASSERT_EQ(failed.exitCode, 1) << failed.output;
    // A timestamp with milliseconds, then two numbers, before each level word.
    const std::string stamp = "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3} \\d+ \\d+ ";
    // The logged command line has each option with a value in double quotes, and the password's
    // value is replaced by '*'.
    const std::string failedLine = " --upgrade \"--from-version=12\" \"--password=\\*\"";
    const std::string log = upgradeLog();
    // The two runs append to the same log: five lines in this order, each ending in CRLF.
    EXPECT_TRUE(std::regex_match(
        log,
        std::regex(stamp + "Info: start " + kProgram + ".*" + "\r\n" +           //
                       stamp + "Info: end " + kProgram + ".* with code 0\r\n" +  //
                       stamp + "Info: start " + kProgram + failedLine + "\r\n" + //
                       stamp + "Error: Missing required parameter --to-version\\.[^]*" +
                       "\\(vconsoleapp::run line \\d+\\)\r\n" + //
                       stamp + "Info: end " + kProgram + failedLine + " with code 1\r\n",
                   std::regex::ECMAScript)))
        << log;
    EXPECT_EQ(log.find("Secret1"), std::string::npos);
}

TEST_F(SchemaLiftProgram, TheLogFolderMissingOrUnwritable) {
    // No product root configured: the upgrade log cannot start, and the run ends at once with
    // the command line masked.
    registry_.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n");
    const ProgramRun unconfigured =
        run({"--switch-tovix-database", "--host=h", "--db=d", "--login=l", "--password=Secret1"});
    EXPECT_EQ(unconfigured.exitCode, 1) << unconfigured.output;
    // The error names the whole command line, masked, at the place of wmain.
    EXPECT_TRUE(std::regex_search(
        unconfigured.output,
        std::regex("\n   at execute " + kProgram +
                   " --switch-tovix-database \"--host=h\" \"--db=d\" \"--login=l\" "
                   "\"--password=\\*\"\\(wmain line \\d+\\)$")))
        << unconfigured.output;
    EXPECT_EQ(unconfigured.output.find("Secret1"), std::string::npos);

    // A root whose log folder cannot be written: said once, and the upgrade goes on.
    registry_.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n"
                    "\"PRODUCT_ROOT_D\"=\"" +
                    root_.file("missing") + "\"\n");
    // The root named here does not exist, so neither does its admin/logs folder.
    const ProgramRun unwritable =
        run({"--upgrade", "--from-version=12", "--to-version=12", "--no-backup"});
    EXPECT_EQ(unwritable.exitCode, 0) << unwritable.output;
    EXPECT_TRUE(std::regex_match(unwritable.output,
                                 std::regex("The upgrade log cannot be written: [^\n]*\n[^]*")))
        << unwritable.output;
    // The message starts at position 0 and is longer than 20 characters. Searching from 20 skips
    // it, so any second occurrence would be found.
    EXPECT_EQ(unwritable.output.find("cannot be written", 20), std::string::npos);
}

// The management service runs and names the product root; installUtility puts a settings
// backup utility into its admin\bin that records its calls and exits with the code chosen.
class SchemaLiftWithService : public SchemaLiftProgram {
protected:
    // The service runs for the whole test and names the same root as the registry; admin/bin is
    // where the program looks for the utility.
    SchemaLiftWithService()
        : service_(serviceConfig({{L"PRODUCT_ROOT_D", wstr(root_.path(), CP_UTF8)}})) {
        std::filesystem::create_directories(root_.file("admin/bin"));
    }

    void installUtility(int exitCode) {
        const std::string path = root_.file("admin/bin/cfgkeeper");
        // The script appends its arguments as one line to root/calls and then exits with the
        // chosen code. The program runs it under the name cfgkeeper, which the output patterns
        // allow with or without ".exe".
        std::ofstream(path) << "#!/bin/sh\necho \"$*\" >>'" << root_.file("calls") << "'\nexit "
                            << exitCode << "\n";
        // The owner gets read, write and execute, so the script can be run.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    // Empty when the utility was never called, since then the file does not exist.
    std::string calls() const {
        std::ifstream in(root_.file("calls"));
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    tovixsrv::ServiceProcess service_;
};

TEST_F(SchemaLiftWithService, TheUpgradeBacksUpTheSettingsFirstAndGoesOnWhenThatFails) {
    // The failure must be the last thing printed, reported at the backup step.
    const std::string place = "\n   at Backup Tovix settings\\(schemalift::go line \\d+\\)$";
    const struct {
        const char* name;
        int utilityExit; // -1: no utility
        std::vector<std::string> arguments;
        std::string calls;
        std::string output; // pattern
    } cases[] = {
        {"backup",
         0,
         {"--upgrade", "--from-version=12", "--to-version=12"},
         "--settings-backup\n",
         ""},
        {"no backup",
         0,
         {"--upgrade", "--from-version=12", "--to-version=12", "--no-backup"},
         "",
         ""},
        {"refused options", 0, {"--upgrade", "--from-version=12"}, "", "Missing required[^]*"},
        {"failed backup",
         3,
         {"--upgrade", "--from-version=12", "--to-version=12"},
         "--settings-backup\n",
         "Execute [^]*cfgkeeper(\\.exe)? --settings-backup failed with error code 3[^]*" + place},
        // A range without steps: the product's steps need a database this test has not.
        {"no utility",
         -1,
         {"--upgrade", "--from-version=12", "--to-version=12"},
         "",
         "Unable to find path of 'cfgkeeper.exe'[^]*" + place},
    };
    for (const auto& c : cases) {
        // Calls and the utility are removed before each case, so nothing carries over from the
        // case before; removing a missing file does nothing.
        std::filesystem::remove(root_.file("calls"));
        std::filesystem::remove(root_.file("admin/bin/cfgkeeper"));
        if (c.utilityExit >= 0)
            installUtility(c.utilityExit);
        const ProgramRun result = run(c.arguments);
        // Only refused options make the run fail. A failed backup or a missing utility is reported
        // and the upgrade still ends with 0.
        EXPECT_EQ(result.exitCode, c.output.rfind("Missing", 0) == 0 ? 1 : 0) << c.name << "\n"
                                                                              << result.output;
        EXPECT_EQ(calls(), c.calls) << c.name;
        EXPECT_TRUE(std::regex_match(result.output, std::regex(c.output))) << c.name << "\n"
                                                                           << result.output;
    }
}

TEST_F(SchemaLiftWithService, TheSettingsBackupUtilityKeepsACopyOfTheSettings) {
    // The real utility is linked in place of the script, so the backup is actually made under
    // admin/backup/settings.
    std::filesystem::create_symlink(CFGKEEPER_PATH, root_.file("admin/bin/cfgkeeper"));
    const ProgramRun result = run({"--upgrade", "--from-version=12", "--to-version=12"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::string> copied;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(root_.file("admin/backup/settings")))
        if (entry.is_regular_file())
            copied.push_back(entry.path().filename().string());
    EXPECT_FALSE(copied.empty());
    // Running the utility is logged at Info level.
    EXPECT_NE(upgradeLog().find("Info: Execute "), std::string::npos) << upgradeLog();
}

TEST_F(SchemaLiftWithService, UpdateServiceDependenciesStartsTheProductsOwnSqlServer) {
    // Each service process has a run folder, and with it a service table, of its own.
    {
        // The database is on another server: nothing to start, and no option is checked.
        tovixsrv::ServiceProcess remote(serviceConfig({{L"MySQL_DB_HOST", L"db.example"}}));
        tovix::test::createScriptedService(L"TovixSQLServer");
        // Unknown options and a loose argument are accepted without complaint by this command.
        const ProgramRun result = run({"--update-service-dependencies", "--anything=1", "x"});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_FALSE(service::isActive(L"TovixSQLServer"));
    }
    // The host is "LocalHost" in mixed case and still counts as local.
    tovixsrv::ServiceProcess local(serviceConfig(
        {{L"MySQL_DB_HOST", L"LocalHost"}, {L"MySQL_DB_PORT", L"8306"}, {L"MYSQL_PORT", L"8306"}}));
    tovix::test::createScriptedService(L"TovixSQLServer");
    const ProgramRun result = run({"--update-service-dependencies"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(service::isActive(L"TovixSQLServer"));
    // The server is started, and its start type is also set to automatic.
    EXPECT_EQ(tovix::test::serviceStartType(L"TovixSQLServer"), SERVICE_AUTO_START);
}

TEST_F(SchemaLiftWithService, ImportStartsTheProductsSqlServerOnlyWhenItHasAFile) {
    tovixsrv::ServiceProcess local(serviceConfig(
        {{L"MySQL_DB_HOST", L"localhost"}, {L"MySQL_DB_PORT", L"8306"}, {L"MYSQL_PORT", L"8306"}}));
    tovix::test::createScriptedService(L"TovixSQLServer");
    // Without any file option the run fails before the server is touched.
    EXPECT_EQ(run({"--import"}).exitCode, 1);
    EXPECT_FALSE(service::isActive(L"TovixSQLServer"));
    // The server is started before the file is read.
    const ProgramRun result = run({"--import", "--data-file=" + root_.file("missing.xml")});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    // The server was started even though the file could not be opened.
    EXPECT_TRUE(service::isActive(L"TovixSQLServer"));
}

} // namespace
