// The upgrader run as a process: its commands, their option checks, exit codes and the upgrade log.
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
    SchemaLiftProgram()
        : registry_("[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n"
                    "\"PRODUCT_ROOT_D\"=\"" +
                    root_.path() + "\"\n"),
          runDir_("TOVIX_RUN_DIR", root_.file("run")) {
        std::filesystem::create_directories(root_.file("admin/logs"));
        std::filesystem::create_directories(root_.file("run"));
    }

    ProgramRun run(const std::vector<std::string>& arguments) {
        return tovix::test::runProgram(SCHEMALIFT_PATH, arguments);
    }

    // Every upgrade log file of the root, decoded, in name order.
    std::string upgradeLog() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(root_.file("admin/logs")))
            files.push_back(entry.path());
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
            EXPECT_EQ(raw.substr(0, 2), "\xFF\xFE") << file;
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
        {{"--upgrade", "--from-version=", "--to-version=12.1.9"},
         "--from-version '' is not a version\n   at \\(schemalift::go line \\d+\\)\n"
         "   at execute console command --upgrade\\(vconsoleapp::start line \\d+\\)\n[^]*"},
        {{"--upgrade", "--from-version=11.0.0", "--to-version=latest"},
         "--to-version 'latest' is not a version\n[^]*"},
        {{"--upgrade", "--from-version", "--to-version=12"},
         "--from-version '' is not a version\n[^]*"},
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
        EXPECT_EQ(result.output, "");
    }
}

TEST_F(SchemaLiftProgram, TheUpgradeLogHoldsEveryMessageWithItsLevel) {
    const ProgramRun ok = run({"--upgrade", "--from-version=12", "--to-version=12", "--no-backup"});
    const ProgramRun failed = run({"--upgrade", "--from-version=12", "--password=Secret1"});
    ASSERT_EQ(ok.exitCode, 0) << ok.output;
    ASSERT_EQ(failed.exitCode, 1) << failed.output;
    const std::string stamp = "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3} \\d+ \\d+ ";
    const std::string failedLine = " --upgrade \"--from-version=12\" \"--password=\\*\"";
    const std::string log = upgradeLog();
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

} // namespace
