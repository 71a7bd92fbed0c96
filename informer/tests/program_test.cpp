// informer run as its users run it: as a process, over a product root of the test's own.
#include "informer/tests/informer_process.h"

#include "platform/text.h"
#include "tests/support/other_user.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using informer::test::InformerSandbox;
using informer::test::RunResult;
using informer::test::windowsPath;

const char* const kUsage =
    "Tovix logs/information collecting utility\n"
    "Options: \n"
    "  --nozip \n"
    "      Do not produce zip archive (will enable also --noclear)\n"
    "  --noclear \n"
    "      Do not clear information repository after zip \n"
    "  --zip-path=<name>\n"
    "      Put zip archive with collected info in specified file\n"
    "  --quiet \n"
    "   -q \n"
    "      Don't write anything to output\n"
    "\n"
    "Collecting mode options: \n"
    "  --brief \n"
    "      Collect basic OS/Panel information to open a support ticket only \n"
    "  --middle \n"
    "      Collect brief information and small amount of OS/Panel logs to "
    "define a problem \n"
    "     (default) \n"
    "  --full \n"
    "      Collect complete OS/Panel information \n"
    "      (it can take a lot of time and disk space) \n";

// The numbered progress lines of an output, in order.
std::vector<std::string> progressLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.size() > 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
            std::isdigit(static_cast<unsigned char>(line[1])) && line[2] == '.')
            lines.push_back(line);
    return lines;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Whether a piece of a planted secret appears in text outside the random letters of the
// test's temporary folders ("tovix-test-" and six letters, in UTF-8 or UTF-16LE), which may hold
// the piece by chance.
bool leaksPiece(std::string text, const std::string& piece) {
    const std::string prefix = "tovix-test-";
    const std::string widePrefix = platform::wideToUtf16leBytes(L"tovix-test-");
    for (const auto& [from, letters] : {std::pair{prefix, 6u}, std::pair{widePrefix, 12u}})
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
            at += from.size();
            text.replace(at, std::min<std::size_t>(letters, text.size() - at), letters, '_');
        }
    return contains(text, piece);
}

int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(InformerOptions, TheOptionTable) {
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        std::string outputStart; // "" with exactOutput: nothing at all
        bool exactOutput;
    } cases[] = {
        {{"-h"}, 1, kUsage, true},
        {{"--help", "-q"}, 1, kUsage, true},
        {{"--help", "--bogus"},
         2,
         "ERROR: Unexpected parameter --bogus. Possible parameters:\n    [-h]\n    [--help]\n"
         "    [--nozip]\n    [--zip-path]\n    [--quiet]\n    [-q]\n    [--noclear]\n"
         "    [--brief]\n    [--middle]\n    [--full]\n   at (Params::check line",
         false},
        {{"--brief", "--full"},
         2,
         "ERROR: --brief, --middle and --full options cannot be combined",
         false},
        {{"--brief", "--full", "-q"}, 2, "", true},
        {{"--Brief"}, 2, "ERROR: Unexpected parameter --Brief.", false},
        {{"--brief", "--nozip", "-q"}, 0, "", true},
    };
    InformerSandbox sandbox;
    for (const auto& c : cases) {
        const RunResult result = sandbox.run(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments[0];
        if (c.exactOutput)
            EXPECT_EQ(result.output, c.outputStart) << c.arguments[0];
        else
            EXPECT_EQ(result.output.substr(0, c.outputStart.size()), c.outputStart);
        if (c.exitCode != 0) { // nothing collected, the repository untouched
            EXPECT_FALSE(fs::exists(sandbox.appData() + "/Sorbentix")) << c.arguments[0];
        }
    }
    EXPECT_TRUE(fs::exists(sandbox.repository() + "/Tovix/Tovix-version"));
}

TEST(InformerOptions, HelpAndOptionErrorsNeedNoConfiguration) {
    InformerSandbox sandbox;
    sandbox.registry->write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix]\n");
    EXPECT_EQ(sandbox.run({"--help"}).exitCode, 1);
    EXPECT_EQ(sandbox.run({"--bogus"}).exitCode, 2);
    EXPECT_EQ(sandbox.run({"--brief", "--full"}).exitCode, 2);
}

TEST(InformerRun, MissingInstallationValuesAreFatal) {
    InformerSandbox sandbox;
    sandbox.registry->write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix]\n");
    const RunResult result = sandbox.run({"--brief"});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.output.rfind("FATAL EXCEPTION(vexception): ", 0), 0u) << result.output;
    EXPECT_TRUE(contains(result.output, "PRODUCT_ROOT_D"));
    EXPECT_FALSE(fs::exists(sandbox.appData() + "/Sorbentix"));

    // Without the installer's home the product section stops after its first items.
    sandbox.registry->write(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n"
        "\"PRODUCT_ROOT_D\"=" +
        informer::test::regString(windowsPath(sandbox.root())) + "\n");
    const RunResult partial = sandbox.run({"--brief"});
    EXPECT_EQ(partial.exitCode, 3);
    EXPECT_TRUE(
        contains(partial.output, "04. Tovix-hostsurvey.txt...\nFATAL EXCEPTION(vexception): "))
        << partial.output;
    EXPECT_FALSE(fs::exists(sandbox.archive()));
}

TEST(InformerRun, BriefModeArchivesTheBasicItemsAndRemovesTheCollection) {
    InformerSandbox sandbox;
    // An empty --zip-path means the default archive.
    const RunResult result = sandbox.run({"--brief", "--internal-package-name=x", "--zip-path="});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::string header =
        "Tovix logs/information collecting utility\nBrief collecting mode...\n"
        "Repository folder:\n" +
        windowsPath(sandbox.repository()) + "\n";
    EXPECT_EQ(result.output.substr(0, header.size()), header);
    EXPECT_EQ(progressLines(result.output),
              (std::vector<std::string>{
                  "01. System-systeminfo.txt...", "02. System-ipconfig.txt...",
                  "03. Tovix-version...", "04. Tovix-hostsurvey.txt...",
                  "05. Tovix-patchroll.xml...", "06. Tovix-upgrade_history.txt...",
                  "07. Tovix-domains_count.txt...", "08. Informer_zip_output.txt..."}));
    EXPECT_TRUE(contains(result.output, "\nRepository archive file path:\n" +
                                            windowsPath(sandbox.archive()) +
                                            "\n\nRepository archive file size: "));

    const auto listing = sandbox.archiveListing();
    for (const char* path :
         {"Informer/Informer_Output.txt", "Informer/System/System-systeminfo.txt",
          "Informer/System/System-ipconfig.txt", "Informer/Tovix/Tovix-version",
          "Informer/Tovix/Tovix-hostsurvey.txt", "Informer/Tovix/Tovix-patchroll.xml",
          "Informer/Tovix/Tovix-upgrade_history.txt", "Informer/Tovix/Tovix-domains_count.txt"})
        EXPECT_NE(std::find(listing.begin(), listing.end(), path), listing.end()) << path;
    EXPECT_FALSE(fs::exists(sandbox.repository()));
    EXPECT_EQ(modeOf(sandbox.archive()), 0600);

    const std::string unpacked = sandbox.unpack();
    const std::string transcript =
        InformerSandbox::read(unpacked + "/Informer/Informer_Output.txt");
    const std::string start =
        "Tovix logs/information collecting utility\r\nBrief collecting mode...\r\n";
    EXPECT_EQ(transcript.substr(0, start.size()), start);
    // Written before the archive: the archive item and the footer are not in it.
    EXPECT_TRUE(contains(transcript, "07. Tovix-domains_count.txt...\r\n"));
    EXPECT_FALSE(contains(transcript, "08. Informer_zip_output.txt..."));
    EXPECT_FALSE(contains(transcript, "Execution time"));
    EXPECT_EQ(InformerSandbox::read(unpacked + "/Informer/Tovix/Tovix-version"), "12.1.9\n");
    EXPECT_TRUE(contains(InformerSandbox::read(unpacked + "/Informer/System/System-systeminfo.txt"),
                         "Host Name:"));
}

// Secrets in the forms the panel's files hold, where a middle run collects them.
class SecretsInTheCollection : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox.put("admin/conf/panel.ini", "[db]\r\ndb_password = S3cr3t\r\n");
        sandbox.put("admin/conf/connection", "DRIVER={MySQL};UID=admin;PWD=S3cr3t;\n");
        sandbox.put("admin/conf/web.config", "<add key=\"DbPassword\" value=\"S3 cr3t\" />\n");
        sandbox.put("admin/logs/panel.log", "login password=S3cr3t ok\n");
        sandbox.put("etc/site.xml", "<site><password>S3cr3t</password></site>\n");
        // A text file with a stray NUL byte, and forms of the panel's PHP files and logs.
        sandbox.put("admin/conf/nul.txt", std::string("x\0\npassword=S3cr3t\n", 19));
        sandbox.put("admin/conf/config.php", "<?php\ndefine('DB_PASSWORD', 'S3 cr3t');\n");
        sandbox.put("admin/conf/aligned.conf", "db_password        =        S3cr3t\n");
        sandbox.put("admin/logs/php_error.log",
                    "#0 /a.php(3): PDO->__construct('mysql:host=db', 'admin', 'S3cr3t')\n"
                    "#1 /b.php(9): mysqli_connect('db', 'admin', 'S3cr3t')\n");
        std::ofstream(sandbox.dir.file("outside.txt")) << "TOPSECRET\n";
        fs::create_symlink(sandbox.dir.file("outside.txt"),
                           sandbox.root() + "/admin/conf/link.ini");
        fs::create_directory_symlink(sandbox.dir.path(), sandbox.root() + "/admin/conf/linked");
        // A utility that fails and prints a password: the console and the transcript mask it.
        sandbox.putScript("admin/bin/hostsurvey", "echo 'db password=S3cr3t'; exit 3");
        sandbox.registry->write(sandbox.registryText() +
                                "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Sorbentix\\Agent]\n"
                                "\"Password\"=\"S3cr3t\"\n");
    }

    InformerSandbox sandbox;
    tovix::test::ScopedEnv environment{"MY_DB_PASSWD", "S3cr3t"};
};

TEST_F(SecretsInTheCollection, NeverReachTheArchiveTheConsoleOrTheKeptFolder) {
    const RunResult result = sandbox.run({"--noclear"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_FALSE(contains(result.output, "S3cr3t")) << result.output;
    EXPECT_TRUE(contains(result.output, "db password=******"));

    const std::string unpacked = sandbox.unpack();
    for (const auto& [path, content] : InformerSandbox::readTree(unpacked)) {
        const std::string text = path.size() > 4 && path.substr(path.size() - 4) == ".reg"
                                     ? platform::wideToUtf8(platform::utf16leBytesToWide(content))
                                     : content;
        EXPECT_FALSE(contains(text, "S3cr3t") || contains(text, "S3 cr3t")) << path;
        EXPECT_FALSE(contains(text, "TOPSECRET")) << path;
    }
    const auto collected = InformerSandbox::readTree(sandbox.repository());
    EXPECT_EQ(collected.at("Tovix/Tovix-admin_conf/panel.ini"), "[db]\ndb_password = ******\n");
    EXPECT_EQ(collected.at("Tovix/Tovix-admin_conf/connection"),
              "DRIVER={MySQL};UID=admin;PWD=******;\n");
    EXPECT_EQ(collected.at("Tovix/Tovix-panel.log"), "login password=****** ok\n");
    EXPECT_EQ(collected.at("Tovix/Tovix-etc_xml/site.xml"),
              "<site><password>******</password></site>\n");
    EXPECT_TRUE(contains(platform::wideToUtf8(platform::utf16leBytesToWide(
                             collected.at("Tovix_registry/Tovix_registry-sorbentix.reg"))),
                         "\"Password\"=\"******\""));
    EXPECT_TRUE(contains(collected.at("System/System-set.txt"), "MY_DB_PASSWD=******"));
    EXPECT_EQ(collected.count("Tovix/Tovix-admin_conf/link.ini"), 0u);
    for (const auto& [path, content] : collected)
        EXPECT_EQ(path.find("linked"), std::string::npos) << path;

    // The kept folder is the user's alone, and its transcript ends with the footer.
    EXPECT_EQ(modeOf(sandbox.repository()), 0700);
    EXPECT_EQ(modeOf(sandbox.repository() + "/Tovix/Tovix-version"), 0600);
    EXPECT_TRUE(contains(collected.at("Informer_Output.txt"), "\r\nExecution time: "));
}

class ArchiveOutcome : public ::testing::Test {
protected:
    // An archiver that leaves a partial archive behind and ends with code.
    void archiverEnding(int code) {
        sandbox.putScript("admin/bin/7z.exe",
                          "archive=$(printf '%s' \"$3\" | sed -e 's/^C://' -e 's|\\\\|/|g')\n"
                          "echo partial > \"$archive\"\nexit " +
                              std::to_string(code));
    }
    InformerSandbox sandbox;
};

TEST_F(ArchiveOutcome, TheArchiverExitCodeDecides) {
    archiverEnding(2);
    RunResult result = sandbox.run({"--brief"});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_TRUE(contains(result.output, "ERROR: no archive was made. The collected information is "
                                        "kept in:\n" +
                                            windowsPath(sandbox.repository())));
    EXPECT_FALSE(fs::exists(sandbox.archive()));
    EXPECT_TRUE(fs::exists(sandbox.repository() + "/Tovix/Tovix-version"));
    EXPECT_TRUE(contains(InformerSandbox::read(sandbox.repository() + "/Informer_Output.txt"),
                         "Execution time"));
    EXPECT_FALSE(contains(result.output, "Repository archive file path"));

    archiverEnding(1);
    result = sandbox.run({"--brief"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(contains(result.output, "WARNING: the archiver reported warnings"));
    EXPECT_TRUE(fs::exists(sandbox.archive()));
    EXPECT_TRUE(fs::exists(sandbox.repository() + "/Tovix/Tovix-version"));

    fs::remove(sandbox.root() + "/admin/bin/7z.exe");
    result = sandbox.run({"--brief"});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_TRUE(contains(result.output, "Unable to find program"));
    EXPECT_TRUE(fs::exists(sandbox.repository() + "/Tovix/Tovix-version"));
}

// An archiver that leaves its archive open to all (as under a lax umask): at a given path, moved
// there or copied onto another file system, the archive is its user's alone.
TEST_F(ArchiveOutcome, AnArchiveLeftOpenToAllIsTheUsersAloneAtTheGivenPath) {
    sandbox.putScript("admin/bin/7z.exe",
                      "archive=$(printf '%s' \"$3\" | sed -e 's/^C://' -e 's|\\\\|/|g')\n"
                      "echo made > \"$archive\" && chmod 644 \"$archive\"");
    const tovix::test::ScopedEnv tmp("TMPDIR", std::string("/dev/shm"));
    const tovix::test::ScopedTempDir elsewhere;
    for (const std::string& folder : {sandbox.dir.path(), elsewhere.path()}) {
        const std::string given = folder + "/given.zip";
        const RunResult result = sandbox.run({"--brief", "--zip-path=" + windowsPath(given)});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(InformerSandbox::read(given), "made\n");
        EXPECT_EQ(modeOf(given), 0600u) << given;
    }
}

TEST_F(ArchiveOutcome, AnOldArchiveThatCannotBeRemovedIsFatal) {
    fs::create_directories(sandbox.dir.file("taken.zip"));
    const RunResult result =
        sandbox.run({"--brief", "--zip-path=" + windowsPath(sandbox.dir.file("taken.zip"))});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_TRUE(contains(result.output, "FATAL EXCEPTION(vexception): "));
    EXPECT_TRUE(contains(result.output, "Unable to remove ZIP file: "));
}

TEST(InformerTools, AHungToolIsStoppedWithEverythingItStartedAndTheRunGoesOn) {
    InformerSandbox sandbox;
    sandbox.registry->write(sandbox.registryText("\"InformerToolTimeout\"=dword:00000001\n"));
    const std::string pidFile = sandbox.dir.file("grandchild.pid");
    sandbox.putScript("admin/bin/hostsurvey",
                      "sleep 300 &\necho $! > '" + pidFile + "'\necho started\nwait");
    const RunResult result = sandbox.run({"--brief", "--nozip"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(contains(result.output, "ERROR: The program did not end within 1 seconds and was "
                                        "stopped"));
    EXPECT_TRUE(contains(result.output, "07. Tovix-domains_count.txt..."));
    EXPECT_TRUE(contains(
        InformerSandbox::read(sandbox.repository() + "/Tovix/Tovix-hostsurvey.txt"), "started"));
    const pid_t grandchild = std::stoi(InformerSandbox::read(pidFile));
    const std::string state =
        InformerSandbox::read("/proc/" + std::to_string(grandchild) + "/stat");
    EXPECT_TRUE(state.empty() || contains(state, ") Z ")) << state;
}

TEST(InformerTools, ToolsNamedWithoutAFolderComeFromTheSystemFolderOnly) {
    InformerSandbox sandbox;
    const std::string planted = sandbox.dir.file("planted");
    fs::create_directories(planted);
    for (const char* name : {"systeminfo", "systeminfo.exe"}) {
        std::ofstream(planted + "/" + name) << "#!/bin/sh\necho PLANTED\n";
        fs::permissions(planted + "/" + name, fs::perms::owner_all);
    }
    const tovix::test::ScopedEnv path("PATH", planted + ":" + std::getenv("PATH"));
    const RunResult result = sandbox.run({"--brief", "--nozip"}, planted);
    EXPECT_EQ(result.exitCode, 0);
    const std::string info =
        InformerSandbox::read(sandbox.repository() + "/System/System-systeminfo.txt");
    EXPECT_FALSE(contains(info, "PLANTED"));
    EXPECT_TRUE(contains(info, "Host Name:"));
}

// The text of the file logs of a family ("debug", "util_exec") in the product's log folder.
std::string fileLog(const InformerSandbox& sandbox, const std::string& family) {
    std::string log;
    for (const auto& entry : fs::directory_iterator(sandbox.root() + "/admin/logs"))
        if (entry.path().filename().string().rfind("tovixlog_" + family + "2", 0) == 0)
            log += platform::wideToUtf8(
                platform::utf16leBytesToWide(InformerSandbox::read(entry.path().string())));
    return log;
}

TEST(InformerTools, TheLogsHoldEveryRunAndOutputSizesNotOutputs) {
    InformerSandbox sandbox;
    sandbox.registry->write(sandbox.registryText("\"Debug\"=dword:00000001\n"
                                                 "\"log_util_exec_enabled\"=dword:00000001\n"));
    const tovix::test::ScopedEnv secret("MY_DB_PASSWD", "S3cr3t");
    ASSERT_EQ(sandbox.run({"--middle", "--nozip"}).exitCode, 0);
    const std::string debug = fileLog(sandbox, "debug");
    EXPECT_TRUE(contains(debug, "/c set result: ")) << debug.substr(0, 2000);
    EXPECT_FALSE(contains(debug, "S3cr3t"));

    const std::string runs = fileLog(sandbox, "util_exec");
    const std::string systemInfo =
        windowsPath(std::string(TOVIX_WINTOOLS_SYSTEM_DIR) + "/systeminfo");
    EXPECT_TRUE(contains(runs, "execUtil(Start)\t")) << runs.substr(0, 2000);
    EXPECT_TRUE(contains(runs, "\t" + systemInfo + "\t\t\n"));
    EXPECT_TRUE(contains(runs, "execUtil(End)\t"));
    EXPECT_EQ(countOf(runs, "execUtil(Start)"), countOf(runs, "execUtil(End)"));
}

// A product root reached through a symbolic link, with a linked configuration folder and a
// linked log file; tools that find no %tovix_dir% of the user's; a FIFO and a database dump in
// the collection.
class OddSetUps : public ::testing::Test {
protected:
    void SetUp() override {
        fs::rename(sandbox.root(), realRoot());
        fs::create_directory_symlink(realRoot(), sandbox.root());
        fs::create_directories(sandbox.dir.file("conf data"));
        std::ofstream(sandbox.dir.file("conf data/panel.ini")) << "[x]\n";
        fs::create_directory_symlink(sandbox.dir.file("conf data"), sandbox.root() + "/admin/conf");
        std::ofstream(sandbox.dir.file("real.log")) << "linked log\n";
        fs::create_symlink(sandbox.dir.file("real.log"), sandbox.root() + "/admin/logs/panel.log");
        sandbox.put("etc/crashdumps/informer.dmp", "dump");
        sandbox.put("admin/logs/kept.log", "kept\n");
        sandbox.put("php.ini", "[php]\n");
        ::mkfifo((sandbox.root() + "/admin/logs/pipe.log").c_str(), 0600);
        // A tool that hangs lets the test fail in a minute, not in ten.
        sandbox.registry->write(sandbox.registryText(
            "\"InformerToolTimeout\"=dword:0000003c\n\"TOVIX_DATABASE_PROVIDER_NAME\"=\"MySQL\"\n"
            "\"mySQLDBName\"=\"kdx\"\n\"MYSQL_VAR_D\"=" +
            informer::test::regString(windowsPath(sandbox.dir.file("mysql"))) + "\n"));
    }
    std::string realRoot() const { return sandbox.dir.file("data root"); }

    InformerSandbox sandbox;
    tovix::test::ScopedEnv noRootVariable{"tovix_dir", std::nullopt};
};

// Whether the item's progress line is followed by an error text.
bool itemFailed(const std::string& output, const std::string& item) {
    const auto at = output.find(". " + item + "...\n");
    return at == std::string::npos || output.compare(at + item.size() + 6, 5, "ERROR") == 0;
}

TEST_F(OddSetUps, LinkedFoldersAndFilesAreFollowedAndAFifoIsLeftOut) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
        {"--middle", {"Tovix-admin_conf", "Tovix-crashdumps_list.txt", "Tovix-log-panel.log"}},
        {"--full",
         {"Tovix-admin_conf", "Tovix-crashdumps_list.txt", "Tovix-ini",
          "Tovix-all_files_list.txt"}},
    };
    for (const auto& [mode, items] : runs) {
        const RunResult result = sandbox.run({mode, "--nozip"});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        for (const auto& item : items)
            EXPECT_FALSE(itemFailed(result.output, item)) << mode << " " << item << "\n"
                                                          << result.output;
        EXPECT_FALSE(contains(result.output, "did not end")) << result.output;
        const std::string collected = sandbox.repository() + "/Tovix/";
        EXPECT_EQ(InformerSandbox::read(collected + "Tovix-admin_conf/panel.ini"), "[x]\n");
        EXPECT_TRUE(contains(InformerSandbox::read(collected + "Tovix-crashdumps_list.txt"),
                             "informer.dmp"));
        if (mode == "--middle") {
            EXPECT_EQ(InformerSandbox::read(collected + "Tovix-panel.log"), "linked log\n");
            continue;
        }
        EXPECT_EQ(InformerSandbox::read(collected + "Tovix-log/admin/logs/kept.log"), "kept\n");
        EXPECT_EQ(InformerSandbox::read(collected + "Tovix-ini/php.ini"), "[php]\n");
        EXPECT_TRUE(
            contains(InformerSandbox::read(collected + "Tovix-all_files_list.txt"), "kept.log"));
        // The FIFO is named in the transcript; the linked log inside the copied tree is not
        // followed.
        EXPECT_TRUE(contains(InformerSandbox::read(sandbox.repository() + "/Informer_Output.txt"),
                             "Not copied, not a regular file - " + windowsPath(sandbox.root()) +
                                 "\\admin\\logs\\pipe.log"));
        EXPECT_FALSE(fs::exists(collected + "Tovix-log/admin/logs/pipe.log"));
        EXPECT_FALSE(contains(result.output, "File not found - " + windowsPath(sandbox.root())));
        EXPECT_FALSE(fs::exists(collected + "Tovix-log/admin/logs/panel.log"));
    }
}

// A logs folder another user owns or may write (a deployment fault): that user's links there
// to root's files put nothing of them into the archive, and the transcript names each; that
// user's plain file there is copied as any other.
TEST(InformerLinks, LinksInALogsFolderAnotherUserControlsBringNothingOfTheirTargets) {
    const auto other = tovix::test::otherUser();
    if (!other)
        GTEST_SKIP() << "needs root and the user nobody";
    for (const bool theirs : {true, false}) {
        SCOPED_TRACE(theirs ? "nobody's folder" : "a folder everyone may write");
        InformerSandbox sandbox;
        const std::string logs = sandbox.root() + "/admin/logs";
        fs::create_directories(logs);
        if (theirs)
            ASSERT_EQ(::chown(logs.c_str(), other->uid, other->gid), 0);
        else
            fs::permissions(logs, fs::perms::all);
        const std::string secret = sandbox.dir.file("root-only");
        std::ofstream(secret) << "ROOT-ONLY-BYTES\n";
        fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
        fs::create_symlink(secret, logs + "/panel.log");
        ::lchown((logs + "/panel.log").c_str(), other->uid, other->gid);
        std::ofstream(logs + "/php_error.log") << "their own log\n";
        ::chown((logs + "/php_error.log").c_str(), other->uid, other->gid);

        // The archive where the default puts it, named as a given one: made in the held folder.
        const RunResult result =
            sandbox.run({"--middle", "--zip-path=" + windowsPath(sandbox.archive())});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_TRUE(contains(result.output, "Not copied: a link in a folder another user may "
                                            "write: " +
                                                logs + "/panel.log"))
            << result.output;
        const std::string unpacked = sandbox.unpack();
        for (const auto& [name, bytes] : InformerSandbox::readTree(unpacked))
            EXPECT_FALSE(contains(bytes, "ROOT-ONLY-BYTES")) << name;
        EXPECT_EQ(InformerSandbox::read(unpacked + "/Informer/Tovix/Tovix-php_error.log"),
                  "their own log\n");
    }
}

// What nobody does all the while in a background process, until the object goes: the step is
// repeated in a child process run as nobody.
class NobodyRepeats {
public:
    explicit NobodyRepeats(const std::function<void()>& step) : child_(::fork()) {
        if (child_ == 0) {
            if (tovix::test::becomeNobody())
                for (;;)
                    step();
            ::_exit(1);
        }
    }
    ~NobodyRepeats() {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }
    NobodyRepeats(const NobodyRepeats&) = delete;
    NobodyRepeats& operator=(const NobodyRepeats&) = delete;

private:
    pid_t child_;
};

// The files of root's directly in the folder that another user may read.
std::vector<std::string> rootsFilesOthersMayRead(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) == 0 && st.st_uid == 0 && !S_ISLNK(st.st_mode) &&
            (st.st_mode & (S_IRGRP | S_IROTH)) != 0)
            found.push_back(entry.path().string());
    }
    return found;
}

// --zip-path in a folder every user may write (root's, sticky, as /tmp is), on the file system
// of the working folder or on another one. nobody puts at the name, again and again while the
// runs go on, a link to an archive of its own, or a dangling link, or keeps a folder there.
// The archive is made where nobody cannot reach and put at the name as a name: root's archive
// there holds nothing of nobody's, nobody's archive is as it was, and no file of root's in the
// folder is one nobody may read; a folder at the name is refused, naming it and nobody.
TEST(InformerArchive, AGivenPathInASharedFolderGetsRootsArchiveWhateverAnotherUserPutsThere) {
    const auto other = tovix::test::otherUser();
    if (!other)
        GTEST_SKIP() << "needs root and the user nobody";
    enum class Puts { LinkToTheirArchive, DanglingLink, Folder };
    const struct {
        const char* what;
        Puts puts;
        bool otherFileSystem;
        std::string refusal; // "" when the runs make root's archive
    } cases[] = {
        {"a link to nobody's archive", Puts::LinkToTheirArchive, false, ""},
        {"a link to nobody's archive, on another file system", Puts::LinkToTheirArchive, true, ""},
        {"a dangling link", Puts::DanglingLink, false, ""},
        {"a folder", Puts::Folder, false,
         "/info.zip: Is a directory (a folder of the user nobody)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InformerSandbox sandbox;
        ::chmod(sandbox.dir.path().c_str(), 0755);
        std::string shared = sandbox.dir.file("shared");
        std::unique_ptr<tovix::test::ScopedTempDir> elsewhere;
        if (c.otherFileSystem) {
            struct stat here {
            }, there{};
            if (::stat(sandbox.dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
                here.st_dev == there.st_dev) {
                std::cout << "/dev/shm is not another file system: case left out\n";
                continue;
            }
            const tovix::test::ScopedEnv tmp("TMPDIR", std::string("/dev/shm"));
            elsewhere = std::make_unique<tovix::test::ScopedTempDir>();
            ::chmod(elsewhere->path().c_str(), 0755);
            shared = elsewhere->file("shared");
        }
        fs::create_directory(shared);
        ::chmod(shared.c_str(), 01777);
        const std::string name = shared + "/info.zip";
        const std::string theirs = shared + "/their.zip";
        std::ofstream(shared + "/planted.txt") << "nobody's entry\n";
        ASSERT_EQ(
            tovix::test::runProgram("/usr/bin/7zz", {"a", "-tzip", theirs, shared + "/planted.txt"})
                .exitCode,
            0);
        fs::remove(shared + "/planted.txt");
        ASSERT_EQ(::chown(theirs.c_str(), other->uid, other->gid), 0);
        ::chmod(theirs.c_str(), 0666);
        const std::string theirBytes = InformerSandbox::read(theirs);

        const NobodyRepeats nobody([&] {
            if (c.puts == Puts::Folder)
                ::mkdir(name.c_str(), 0777);
            else
                ::symlink(c.puts == Puts::DanglingLink ? "/nonexistent/their.zip" : theirs.c_str(),
                          name.c_str());
        });
        for (int run = 0; run < 3; ++run) {
            const RunResult result = sandbox.run({"--brief", "--zip-path=" + windowsPath(name)});
            EXPECT_EQ(InformerSandbox::read(theirs), theirBytes);
            EXPECT_EQ(rootsFilesOthersMayRead(shared), std::vector<std::string>{});
            if (!c.refusal.empty()) {
                EXPECT_EQ(result.exitCode, 3);
                EXPECT_TRUE(contains(result.output, "Unable to remove ZIP file: " + shared))
                    << result.output;
                EXPECT_TRUE(contains(result.output, c.refusal)) << result.output;
                continue;
            }
            EXPECT_EQ(result.exitCode, 0) << result.output;
            struct stat placed {};
            ASSERT_EQ(::lstat(name.c_str(), &placed), 0);
            EXPECT_TRUE(S_ISREG(placed.st_mode));
            EXPECT_EQ(placed.st_uid, 0u);
            EXPECT_EQ(placed.st_mode & 07777, 0600u);
            const auto listing = sandbox.archiveListing(name);
            EXPECT_NE(std::find(listing.begin(), listing.end(), "Informer/Tovix/Tovix-version"),
                      listing.end());
            for (const auto& path : listing)
                EXPECT_EQ(path.rfind("Informer", 0), 0u) << path;
            EXPECT_FALSE(fs::exists(sandbox.archive())); // moved, not left in the working folder
        }
    }
}

// The product root's logs folder left writable by every user (the folders above it open to
// them), and a root-only file beside the product root: where a link planted there would lead.
struct LogsOthersMayWrite {
    explicit LogsOthersMayWrite(const InformerSandbox& sandbox)
        : logs(sandbox.root() + "/admin/logs"), secret(sandbox.dir.file("root-only")),
          log(logs + "/panel.log") {
        fs::create_directories(logs);
        for (const std::string& folder :
             {sandbox.dir.path(), sandbox.root(), sandbox.root() + "/admin"})
            ::chmod(folder.c_str(), 0755);
        ::chmod(logs.c_str(), 0777);
        std::ofstream(secret) << "ROOT-ONLY-BYTES\n";
        ::chmod(secret.c_str(), 0600);
    }
    std::string logs;
    std::string secret;
    std::string log;
};

// A logs folder every user may write: nobody keeps a FIFO at panel.log and, as soon as a reader
// has it open, puts a link to a root-only file at the name, then a FIFO again. informer copies
// what it opened and checked, never the name again: the FIFO is named as not copied, and no
// root-only byte reaches the archive.
TEST(InformerLinks, AFifoSwappedForALinkOnceOpenedBringsNothingOfTheLinksTarget) {
    const auto other = tovix::test::otherUser();
    if (!other)
        GTEST_SKIP() << "needs root and the user nobody";
    InformerSandbox sandbox;
    const LogsOthersMayWrite shared(sandbox);

    const NobodyRepeats nobody([&] {
        ::mkfifo((shared.logs + "/fifo.tmp").c_str(), 0666);
        ::rename((shared.logs + "/fifo.tmp").c_str(), shared.log.c_str());
        // Opening the FIFO to write without waiting succeeds once a reader has it open.
        for (int tries = 0; tries < 100000; ++tries) {
            const int fd = ::open(shared.log.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
                break;
            }
            ::usleep(100);
        }
        ::symlink(shared.secret.c_str(), (shared.logs + "/link.tmp").c_str());
        ::rename((shared.logs + "/link.tmp").c_str(), shared.log.c_str());
        ::usleep(200000);
    });
    int fifosMet = 0;
    for (int run = 0; run < 3; ++run) {
        const RunResult result = sandbox.run({"--middle"});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        fifosMet +=
            contains(result.output, "Not copied, not a regular file: " + windowsPath(shared.log));
        const std::string unpacked = sandbox.unpack();
        for (const auto& [file, bytes] : InformerSandbox::readTree(unpacked))
            EXPECT_FALSE(contains(bytes, "ROOT-ONLY-BYTES")) << file;
        fs::remove_all(unpacked);
    }
    EXPECT_GT(fifosMet, 0);
}

// A logs folder every user may write: nobody puts a plain log at panel.log and, as soon as it is
// opened, renames a link to a root-only file over it. informer copies the log it opened, from its
// descriptor: the log's bytes reach the collection, never the link's target.
TEST(InformerLinks, APlainLogSwappedForALinkOnceOpenedBringsNothingOfTheLinksTarget) {
    const auto other = tovix::test::otherUser();
    if (!other)
        GTEST_SKIP() << "needs root and the user nobody";
    InformerSandbox sandbox;
    const LogsOthersMayWrite shared(sandbox);

    const NobodyRepeats nobody([&] {
        std::ofstream(shared.logs + "/log.tmp") << "NOBODYS-PLAIN-LOG\n";
        ::rename((shared.logs + "/log.tmp").c_str(), shared.log.c_str());
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ::inotify_add_watch(watch, shared.log.c_str(), IN_OPEN);
        char event[sizeof(inotify_event) + NAME_MAX + 1];
        (void)!::read(watch, event, sizeof event); // until a reader opens the log
        ::close(watch);
        ::symlink(shared.secret.c_str(), (shared.logs + "/link.tmp").c_str());
        ::rename((shared.logs + "/link.tmp").c_str(), shared.log.c_str());
        struct stat atName {};
        while (::lstat(shared.log.c_str(), &atName) == 0 && S_ISLNK(atName.st_mode))
            ::usleep(1000); // until the test took the link away
    });
    int swapsMet = 0;
    for (int run = 0; run < 3; ++run) {
        const RunResult result = sandbox.run({"--middle", "--nozip"});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        struct stat atName {};
        const bool swapped = ::lstat(shared.log.c_str(), &atName) == 0 && S_ISLNK(atName.st_mode);
        bool logCopied = false;
        for (const auto& [file, bytes] : InformerSandbox::readTree(sandbox.repository())) {
            EXPECT_FALSE(contains(bytes, "ROOT-ONLY-BYTES")) << file;
            logCopied |= contains(bytes, "NOBODYS-PLAIN-LOG");
        }
        swapsMet += swapped && logCopied;
        if (swapped)
            ::unlink(shared.log.c_str());
        fs::remove_all(sandbox.repository());
    }
    EXPECT_GT(swapsMet, 0);
}

// A product root whose admin folder every user may write: nobody swaps the configuration folder
// there with a link to a root-only folder, again and again. informer copies the folder it
// opened through no such link, reached through its descriptor: nothing of the root-only folder
// reaches the archive, whichever of the two the run met, and a link met is named.
TEST(InformerLinks, AFolderSwappedForALinkOnTheWayBringsNothingOfTheLinksTarget) {
    const auto other = tovix::test::otherUser();
    if (!other)
        GTEST_SKIP() << "needs root and the user nobody";
    InformerSandbox sandbox;
    sandbox.put("admin/conf/panel.ini", "[panel]\n");
    for (const std::string& folder : {sandbox.dir.path(), sandbox.root()})
        ::chmod(folder.c_str(), 0755);
    const std::string admin = sandbox.root() + "/admin";
    ::chmod(admin.c_str(), 0777);
    const std::string rootOnly = sandbox.dir.file("root-only");
    fs::create_directory(rootOnly);
    ::chmod(rootOnly.c_str(), 0700);
    std::ofstream(rootOnly + "/secret.ini") << "ROOT-ONLY-BYTES\n";
    ASSERT_EQ(
        tovix::test::runAsOtherUser("/bin/ln", {"-s", rootOnly, admin + "/conf.swap"}).exitCode, 0);

    const NobodyRepeats nobody([&] {
        ::renameat2(AT_FDCWD, (admin + "/conf").c_str(), AT_FDCWD, (admin + "/conf.swap").c_str(),
                    RENAME_EXCHANGE);
    });
    for (int run = 0; run < 4; ++run) {
        const RunResult result = sandbox.run({"--middle"});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        const std::string unpacked = sandbox.unpack();
        for (const auto& [file, bytes] : InformerSandbox::readTree(unpacked))
            EXPECT_FALSE(contains(bytes, "ROOT-ONLY-BYTES")) << file;
        // The folder copied, or named as not copied.
        EXPECT_TRUE(fs::exists(unpacked + "/Informer/Tovix/Tovix-admin_conf/panel.ini") ||
                    contains(result.output, ". Tovix-admin_conf...\nNot copied: "))
            << result.output;
        fs::remove_all(unpacked);
    }
}

// The entries below folder (links not followed) that are root's.
int rootsEntriesBelow(const std::string& folder) {
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        count += ::lstat(entry.path().c_str(), &st) == 0 && st.st_uid == 0;
    }
    return count;
}

// TOVIX_LOCAL_APPDATA a folder every user may write (root's, sticky, as /tmp is): what nobody
// put at Sorbentix there, or a Sorbentix left open to all, is refused naming it and its owner
// before anything is collected, and nothing of root's is made in it or where its link leads.
// Root's Sorbentix left readable is narrowed to root alone, and nobody reads nothing collected.
TEST(InformerWorkingFolder, InASharedFolderOnlyASorbentixOfTheUsersAloneIsUsed) {
    const auto other = tovix::test::otherUser();
    if (!other)
        GTEST_SKIP() << "needs root and the user nobody";
    const struct {
        const char* what;
        std::string nobodyDoes; // a shell command run by nobody in the shared folder
        int rootsMode;          // the mode of a Sorbentix root made before; -1: none
        std::string refusal;    // "" when the run succeeds
    } cases[] = {
        {"nobody's Sorbentix, with a collection folder and a file open to all",
         "mkdir -m 777 Sorbentix Sorbentix/Informer && touch Sorbentix/Informer/Informer_Output.txt"
         " && chmod 666 Sorbentix/Informer/Informer_Output.txt",
         -1, "/Sorbentix belongs to the user nobody, not to root"},
        {"nobody's link to a root-only folder", "ln -s \"$ROOT_ONLY\" Sorbentix", -1,
         "/Sorbentix is a link of the user nobody, not a folder"},
        {"root's Sorbentix open to all", "", 01777,
         "/Sorbentix of the user root may be written by other users (mode 1777)"},
        {"root's Sorbentix readable by all", "", 0755, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InformerSandbox sandbox;
        ::chmod(sandbox.dir.path().c_str(), 0755);
        ::chmod(sandbox.appData().c_str(), 01777);
        const std::string rootOnly = sandbox.dir.file("root-only");
        fs::create_directory(rootOnly);
        ::chmod(rootOnly.c_str(), 0700);
        const std::string sorbentix = sandbox.appData() + "/Sorbentix";
        if (c.rootsMode >= 0) {
            fs::create_directory(sorbentix);
            ::chmod(sorbentix.c_str(), static_cast<mode_t>(c.rootsMode));
        }
        const auto asNobody = [&](const std::string& command) {
            return tovix::test::runAsOtherUser("/bin/sh",
                                               {"-c", "ROOT_ONLY='" + rootOnly + "'; cd '" +
                                                          sandbox.appData() + "' && " + command})
                .exitCode;
        };
        if (!c.nobodyDoes.empty()) {
            ASSERT_EQ(asNobody(c.nobodyDoes), 0);
        }

        const RunResult result = sandbox.run({"--brief", "--noclear"});
        if (!c.refusal.empty()) {
            EXPECT_EQ(result.exitCode, 3);
            EXPECT_TRUE(
                contains(result.output, "FATAL EXCEPTION(vexception): The folder " + sorbentix) ||
                contains(result.output, "FATAL EXCEPTION(vexception): " + sorbentix))
                << result.output;
            EXPECT_TRUE(contains(result.output, c.refusal)) << result.output;
            EXPECT_EQ(progressLines(result.output), std::vector<std::string>{});
            EXPECT_EQ(rootsEntriesBelow(sandbox.appData()), c.rootsMode >= 0 ? 1 : 0);
            EXPECT_TRUE(fs::is_empty(rootOnly));
            continue;
        }
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(modeOf(sorbentix), 0700);
        EXPECT_EQ(modeOf(sandbox.repository()), 0700);
        EXPECT_NE(asNobody("ls Sorbentix"), 0);
        EXPECT_NE(asNobody("cat Sorbentix/Informer.zip"), 0);
        EXPECT_TRUE(fs::exists(sandbox.repository() + "/Tovix/Tovix-version"));
    }
}

TEST_F(OddSetUps, TheRowsOfACopiedDumpKeepNoPassword) {
    const std::string backup = sandbox.dir.file("mysql/Backup");
    fs::create_directories(backup);
    std::ofstream(backup + "/kdx-2026-12-01.sql")
        << "CREATE TABLE `accounts` (\n  `id` int NOT NULL,\n  `password` text,\n"
           "  PRIMARY KEY (`id`)\n);\nINSERT INTO `accounts` VALUES (1,'S3 cr3t'),(2,'x;y');\n";
    std::ofstream(backup + "/horde-2026-12-01.sql")
        << "CREATE TABLE horde_users (user_uid varchar(255), user_pass varchar(255));\n"
           "INSERT INTO horde_users VALUES ('a@example.test','S3cr3t');\n";
    ASSERT_EQ(sandbox.run({"--full", "--nozip"}).exitCode, 0);
    const std::string collected = sandbox.repository() + "/Tovix_db/";
    EXPECT_TRUE(contains(InformerSandbox::read(collected + "Tovix_db-kdx-2026-12-01.sql"),
                         "INSERT INTO `accounts` VALUES (1,'******'),(2,'******');"));
    EXPECT_TRUE(contains(InformerSandbox::read(collected + "Tovix_db-horde-2026-12-01.sql"),
                         "VALUES ('a@example.test','******');"));
}

TEST(InformerSignals, AnInterruptedRunStopsTheToolKeepsWhatItCollectedAndFails) {
    for (const int signal : {SIGINT, SIGTERM}) {
        InformerSandbox sandbox;
        const std::string pidFile = sandbox.dir.file("grandchild.pid");
        sandbox.putScript("admin/bin/hostsurvey", "echo 'db password=S3cr3t'\nsleep 300 &\n"
                                                  "echo $! > '" +
                                                      pidFile + ".tmp'\nmv '" + pidFile +
                                                      ".tmp' '" + pidFile + "'\nwait");
        const RunResult result = sandbox.runAndSignal({"--brief"}, pidFile, signal);
        EXPECT_EQ(result.exitCode, 3) << result.output;
        EXPECT_TRUE(contains(result.output, "Interrupted by signal " + std::to_string(signal) +
                                                ": the program was stopped"))
            << result.output;
        EXPECT_TRUE(contains(result.output,
                             "Interrupted by signal " + std::to_string(signal) +
                                 ": the remaining items were skipped. The collected information "
                                 "is kept in:\n" +
                                 windowsPath(sandbox.repository())));
        EXPECT_FALSE(contains(result.output, "05. Tovix-patchroll.xml"));
        EXPECT_FALSE(fs::exists(sandbox.archive()));
        // What was collected is kept, masked.
        EXPECT_EQ(InformerSandbox::read(sandbox.repository() + "/Tovix/Tovix-version"), "12.1.9\n");
        EXPECT_EQ(InformerSandbox::read(sandbox.repository() + "/Tovix/Tovix-hostsurvey.txt")
                      .find("S3cr3t"),
                  std::string::npos);
        // The tool's own child is stopped with it; a loaded machine may take a moment to let
        // it die after the kill, so its end is waited for (at most ten seconds).
        const pid_t grandchild = std::stoi(InformerSandbox::read(pidFile));
        std::string state;
        for (int tries = 0; tries < 1000; ++tries) {
            state = InformerSandbox::read("/proc/" + std::to_string(grandchild) + "/stat");
            if (state.empty() || contains(state, ") Z "))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(state.empty() || contains(state, ") Z ")) << state;
    }
}

TEST(InformerMasking, CompressedLogsAreCollectedAsTheyAre) {
    InformerSandbox sandbox;
    const std::string compressed("\x1F\x8B\x08\x00password=S3cr3t\n", 20);
    sandbox.put("admin/logs/old.log.1.gz", compressed);
    sandbox.put("admin/logs/kept.log", "kept\n");
    sandbox.put("Tovix/billing/excluded.log", "excluded\n");
    const RunResult result = sandbox.run({"--full", "--nozip"});
    EXPECT_EQ(result.exitCode, 0);
    // The log copy leaves out the folders of its exclude list.
    const std::string copied = sandbox.repository() + "/Tovix/Tovix-log/";
    EXPECT_TRUE(fs::exists(copied + "admin/logs/kept.log"));
    EXPECT_FALSE(fs::exists(copied + "Tovix/billing/excluded.log"));
    EXPECT_FALSE(fs::exists(sandbox.repository() + "/exclude_list.txt"));
    EXPECT_EQ(
        InformerSandbox::read(sandbox.repository() + "/Tovix/Tovix-log/admin/logs/old.log.1.gz"),
        compressed);
    EXPECT_TRUE(contains(result.output, "Not masked (binary or compressed file): "));
}

} // namespace

// A product root as a --full run finds it: logs (one in an excluded folder), .ini files,
// configuration, XML files, the migration agent's folder beside it and a dump of the panel
// database.
void fillProductRoot(InformerSandbox& sandbox) {
    sandbox.put("admin/logs/panel.log", "panel log\n");
    sandbox.put("admin/logs/old/panel.log.1", "older panel log\n");
    sandbox.put("Tovix/billing/excluded.log", "excluded\n");
    sandbox.put("php.ini", "[php]\n");
    sandbox.put("Additional/PHP/php.ini-dist", "[php dist]\n");
    sandbox.put("admin/conf/panel.conf", "[panel]\n");
    sandbox.put("etc/site.xml", "<site/>\n");
    sandbox.put("etc/crashdumps/informer.dmp", "dump");
    const std::string agent = sandbox.dir.file("TovixMigrationAgent");
    fs::create_directories(agent + "/logs");
    std::ofstream(agent + "/agent.config") << "<config/>\n";
    std::ofstream(agent + "/logs/agent.log") << "agent log\n";
    const std::string backup = sandbox.dir.file("mysql/Backup");
    fs::create_directories(backup);
    std::ofstream(backup + "/kdx-2026-12-01.sql")
        << "INSERT INTO `cl_param` VALUES (1,'zuq-api-password',1,'S3cr3t');\n";
    sandbox.registry->write(sandbox.registryText(
        "\"TOVIX_DATABASE_PROVIDER_NAME\"=\"MySQL\"\n\"mySQLDBName\"=\"kdx\"\n\"MYSQL_VAR_D\"=" +
        informer::test::regString(sandbox.registryPath(sandbox.dir.file("mysql"))) + "\n"));
}

TEST(InformerProductRoot, ANativeRootCollectsWhatItsDriveLetterFormDoes) {
    using informer::test::RootForm;
    std::map<RootForm, std::map<std::string, std::string>> collected;
    for (const auto form : {RootForm::DriveLetter, RootForm::Native}) {
        InformerSandbox sandbox(true, form);
        fillProductRoot(sandbox);
        const RunResult result = sandbox.run({"--full", "--nozip"});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        for (const char* item : {"Tovix-log", "Tovix-ini", "Tovix-admin_conf", "Tovix-etc_xml",
                                 "TovixMA-configs", "TovixMA-logs", "Tovix_db-kdx"})
            EXPECT_FALSE(itemFailed(result.output, item)) << item << "\n" << result.output;
        EXPECT_FALSE(contains(result.output, "nothing was copied")) << result.output;
        EXPECT_TRUE(contains(
            InformerSandbox::read(sandbox.repository() + "/Tovix/Tovix-crashdumps_list.txt"),
            "informer.dmp"));
        // The tools' outputs and the transcript name the root as the registry does: of them
        // only the names are compared.
        auto files = InformerSandbox::readTree(sandbox.repository());
        for (auto& [path, content] : files)
            if (fs::path(path).extension() == ".txt" || fs::path(path).extension() == ".reg")
                content.clear();
        collected[form] = files;
    }
    EXPECT_EQ(collected[RootForm::Native], collected[RootForm::DriveLetter]);
    const auto& native = collected[RootForm::Native];
    for (const char* path :
         {"Tovix/Tovix-log/admin/logs/panel.log", "Tovix/Tovix-log/admin/logs/old/panel.log.1",
          "Tovix/Tovix-ini/php.ini", "Tovix/Tovix-ini/Additional/PHP/php.ini-dist",
          "Tovix/Tovix-admin_conf/panel.conf", "Tovix/Tovix-etc_xml/site.xml",
          "TovixMigrationAgent/TovixMigrationAgent-zma_configs/agent.config",
          "TovixMigrationAgent/TovixMigrationAgent-zma_logs/logs/agent.log"})
        EXPECT_EQ(native.count(path), 1u) << path;
    EXPECT_EQ(native.count("Tovix/Tovix-log/Tovix/billing/excluded.log"), 0u);
    EXPECT_EQ(native.at("Tovix_db/Tovix_db-kdx-2026-12-01.sql"),
              "INSERT INTO `cl_param` VALUES (1,'zuq-api-password',1,'******');\n");
}

// An item's path with %NAME% references is expanded as the copy command expands its
// arguments: the web server's configuration below %SystemRoot% is collected.
TEST(InformerCollection, AnItemPathIsExpandedFromTheEnvironment) {
    InformerSandbox sandbox;
    const std::string config = sandbox.dir.file("Windows/Sysnative/inetsrv/config");
    fs::create_directories(config);
    std::ofstream(config + "/applicationHost.config") << "<configuration/>\n";
    const tovix::test::ScopedEnv systemRoot("SystemRoot", windowsPath(sandbox.dir.file("Windows")));
    const RunResult result = sandbox.run({"--full", "--nozip"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(contains(
        InformerSandbox::read(sandbox.repository() + "/System/System-applicationHost.config"),
        "<configuration/>"))
        << result.output;
}

// The product's logs leave out those of the folders the exclude list names, wherever these lie:
// below the product root, or partly in the root's own path (a root "...\Tovix" holding
// "billing", a root "...\Mail Servers\Mail Enable" holding "Postoffices"), the root given as a
// drive path or a native path. A folder of the same name elsewhere is collected.
TEST(InformerCollection, TheExcludeListLeavesOutTheLogsOfItsFoldersWhereverTheyLie) {
    using informer::test::RootForm;
    const struct {
        const char* root;
        const char* leftOut;
        const char* collected;
    } cases[] = {
        {"Program Files/Tovix", "billing/day.log", "Postoffices/box.log"},
        {"Mail Servers/Mail Enable", "Postoffices/box.log", "billing/day.log"},
    };
    for (const auto& c : cases) {
        for (const auto form : {RootForm::DriveLetter, RootForm::Native}) {
            SCOPED_TRACE(std::string(c.root) + (form == RootForm::Native ? " native" : " drive"));
            InformerSandbox sandbox(true, form, c.root);
            const std::vector<std::string> leftOut = {
                c.leftOut, "Tovix/billing/day.log", "Databases/MSSQL/server.log",
                "var/apspackages/package.log", "Mail Servers/Mail Enable/Postoffices/box.log"};
            for (const auto& file : leftOut)
                sandbox.put(file, "left out\n");
            sandbox.put(c.collected, "collected\n");
            sandbox.put("admin/logs/panel.log", "collected\n");
            const RunResult result = sandbox.run({"--full", "--nozip"});
            EXPECT_EQ(result.exitCode, 0) << result.output;
            const auto logs = InformerSandbox::readTree(sandbox.repository() + "/Tovix/Tovix-log");
            for (const auto& [file, content] : logs)
                EXPECT_EQ(content, "collected\n") << file;
            for (const std::string file : {c.collected, "admin/logs/panel.log"})
                EXPECT_EQ(logs.count(file), 1u) << file;
            EXPECT_FALSE(contains(result.output, "nothing was copied")) << result.output;
        }
    }
}

TEST(InformerProductRoot, ACopyThatTakesNothingWhereMatchingFilesExistIsAnError) {
    InformerSandbox sandbox;
    fillProductRoot(sandbox);
    fs::remove(sandbox.dir.file("TovixMigrationAgent/agent.config"));
    // A command interpreter whose folder copies take nothing and succeed.
    const std::string system = sandbox.dir.file("system");
    fs::create_directories(system);
    for (const auto& tool : fs::directory_iterator(TOVIX_WINTOOLS_SYSTEM_DIR))
        if (tool.path().filename() != "cmd")
            fs::create_symlink(tool.path(), system + "/" + tool.path().filename().string());
    std::ofstream(system + "/cmd") << "#!/bin/sh\ncase \"$2\" in xcopy) echo '0 File(s) copied'; "
                                      "exit 0;; esac\nexec '"
                                   << TOVIX_WINTOOLS_SYSTEM_DIR << "/cmd' \"$@\"\n";
    fs::permissions(system + "/cmd", fs::perms::owner_all);
    const tovix::test::ScopedEnv tools("TOVIX_SYSTEM_DIR", system);

    const RunResult result = sandbox.run({"--full", "--nozip"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::string transcript =
        InformerSandbox::read(sandbox.repository() + "/Informer_Output.txt");
    for (const char* item :
         {"Tovix-admin_conf", "Tovix-log", "Tovix-ini", "Tovix-etc_xml", "TovixMA-logs"})
        EXPECT_TRUE(contains(transcript,
                             ". " + std::string(item) + "...\r\nERROR: nothing was copied from "))
            << item << "\n"
            << transcript;
    EXPECT_TRUE(contains(transcript, "although it holds matching files, such as " +
                                         windowsPath(sandbox.root()) + "\\admin\\logs\\"));
    // The agent's folder holds no configuration file: nothing to take, no error.
    EXPECT_FALSE(contains(transcript, "TovixMA-configs...\r\nERROR")) << transcript;
}

TEST(InformerMasking, SettingsInTheNewestDumpLeaveNoSecretInTheArchive) {
    InformerSandbox sandbox;
    fillProductRoot(sandbox);
    // The schema file names the columns of the table the dump fills without defining it.
    sandbox.put("admin/db/kdxdb_12_0_11.xml",
                "<tovixdb version=\"7.6\"><table name=\"ServiceNodeConfiguration\">"
                "<column name=\"serviceNodeId\"/><column name=\"section\"/>"
                "<column name=\"name\"/><column name=\"value\"/></table></tovixdb>\n");
    std::ofstream(sandbox.dir.file("mysql/Backup/kdx-2026-12-02.sql"))
        << "INSERT INTO `ServiceNodeConfiguration` VALUES (1,'ZUQ','zuq-api-url',"
           "'https://zuq.example/api'),(1,'ZUQ','zuq-api-login','admin'),"
           "(1,'ZUQ','zuq-api-password','S3cr\\'3t\\\\'),(1,'token','lifetime','3600');\n"
           "CREATE TABLE `cl_param` (\n  `cl_id` int NOT NULL,\n  `param` varchar(245),\n"
           "  `val` varchar(255)\n);\n"
           "INSERT INTO `cl_param` VALUES (1,'smtp_pass','S3 cr3t'),(1,'locale','en-US');\n";
    const RunResult result = sandbox.run({"--full"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_FALSE(leaksPiece(result.output, "S3")) << result.output;

    const auto files = InformerSandbox::readTree(sandbox.unpack());
    for (const auto& [path, content] : files)
        EXPECT_FALSE(leaksPiece(content, "S3")) << path << "\n" << content;
    EXPECT_EQ(files.at("Informer/Tovix_db/Tovix_db-kdx-2026-12-02.sql"),
              "INSERT INTO `ServiceNodeConfiguration` VALUES (1,'ZUQ','zuq-api-url',"
              "'https://zuq.example/api'),(1,'ZUQ','zuq-api-login','admin'),"
              "(1,'ZUQ','zuq-api-password','******'),(1,'token','lifetime','3600');\n"
              "CREATE TABLE `cl_param` (\n  `cl_id` int NOT NULL,\n  `param` varchar(245),\n"
              "  `val` varchar(255)\n);\n"
              "INSERT INTO `cl_param` VALUES (1,'smtp_pass','******'),(1,'locale','en-US');\n");
    // The transcript names the file and the tables, not the values.
    EXPECT_TRUE(contains(files.at("Informer/Informer_Output.txt"),
                         "Masked in " + windowsPath(sandbox.repository()) +
                             "\\Tovix_db\\Tovix_db-kdx-2026-12-02.sql: 2 values in the rows of "
                             "cl_param, servicenodeconfiguration\r\n"))
        << files.at("Informer/Informer_Output.txt");
}

// Dumps as the panel's backup and other products' export tools write them: a byte-order mark
// before the first definition, binary columns as _binary '...' or hexadecimal (--hex-blob), a
// field that looks like a secret's name before the name, a dump in UTF-16; settings written by
// UPDATE and ON DUPLICATE KEY UPDATE, statements after another on their line, dumps joined.
TEST(InformerMasking, DumpsInEveryFormLeaveNoSecretInTheArchive) {
    InformerSandbox sandbox;
    fillProductRoot(sandbox);
    const std::string panel =
        "CREATE TABLE `accounts` (\n  `id` int NOT NULL,\n  `password` varbinary(64),\n"
        "  PRIMARY KEY (`id`)\n);\nINSERT INTO `accounts` VALUES (1,_binary 'S3cr3t'),"
        "(2,0x5333C0DE),(3,  NULL  );\n";
    const std::string webmail =
        "INSERT INTO `prefs` VALUES ('mail_settings',_binary 'smtp_pass',_binary 'S3 cr3t'),"
        "('password_policy','smtp_password','S3cret'),('ui','smtp_pass',X'5333C0DE');\n";
    const std::string settings =
        "LOCK TABLES `misc` WRITE;INSERT INTO `misc` VALUES ('smtp_pass','S3 lock');\n"
        "/*!40000 ALTER TABLE `misc` DISABLE KEYS */; INSERT INTO misc (param, val) VALUES "
        "('smtp_password','S3 alter') ON DUPLICATE KEY UPDATE val='S3 dup';\n"
        "UNLOCK TABLES;\xEF\xBB\xBF-- Dump joined\nUPDATE misc SET val='S3 update' WHERE "
        "param='smtp_password';\n\xEF\xBB\xBFUPDATE misc\nSET val='S3 lines'\nWHERE param = "
        "'smtp_pass';\nUPDATE misc SET val='Change your password' WHERE param='motd';\n";
    const std::string settingsMasked =
        "LOCK TABLES `misc` WRITE;INSERT INTO `misc` VALUES ('smtp_pass','******');\n"
        "/*!40000 ALTER TABLE `misc` DISABLE KEYS */; INSERT INTO misc (param, val) VALUES "
        "('smtp_password','******') ON DUPLICATE KEY UPDATE val='******';\n"
        "UNLOCK TABLES;\xEF\xBB\xBF-- Dump joined\nUPDATE misc SET val='******' WHERE "
        "param='smtp_password';\n\xEF\xBB\xBFUPDATE misc\nSET val='******'\nWHERE param = "
        "'smtp_pass';\nUPDATE misc SET val='Change your password' WHERE param='motd';\n";
    std::ofstream(sandbox.dir.file("mysql/Backup/kdx-2026-12-03.sql")) << "\xEF\xBB\xBF" + panel;
    std::ofstream(sandbox.dir.file("mysql/Backup/atmail-2026-12-03.sql")) << webmail + settings;
    std::ofstream(sandbox.dir.file("mysql/Backup/horde-2026-12-03.sql"))
        << "\xFF\xFE" +
               platform::wideToUtf16leBytes(platform::utf8ToWide(panel + webmail + settings));
    const RunResult result = sandbox.run({"--full"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const auto files = InformerSandbox::readTree(sandbox.unpack());
    for (const char* dump : {"kdx", "atmail", "horde"})
        EXPECT_EQ(
            files.count("Informer/Tovix_db/Tovix_db-" + std::string(dump) + "-2026-12-03.sql"), 1u)
            << dump;
    for (const auto& [path, content] : files) {
        EXPECT_FALSE(leaksPiece(content, "S3")) << path << "\n" << content;
        EXPECT_FALSE(leaksPiece(content, "5333C0DE")) << path << "\n" << content;
        EXPECT_FALSE(leaksPiece(content, platform::wideToUtf16leBytes(L"S3"))) << path;
    }
    EXPECT_EQ(files.at("Informer/Tovix_db/Tovix_db-kdx-2026-12-03.sql"),
              "\xEF\xBB\xBF"
              "CREATE TABLE `accounts` (\n  `id` int NOT NULL,\n  `password` varbinary(64),\n"
              "  PRIMARY KEY (`id`)\n);\nINSERT INTO `accounts` VALUES (1,'******'),"
              "(2,'******'),(3,  NULL  );\n");
    const std::string atmail = files.at("Informer/Tovix_db/Tovix_db-atmail-2026-12-03.sql");
    EXPECT_EQ(atmail.substr(atmail.size() - settingsMasked.size()), settingsMasked);
    const std::string horde = files.at("Informer/Tovix_db/Tovix_db-horde-2026-12-03.sql");
    EXPECT_TRUE(
        contains(horde, platform::wideToUtf16leBytes(platform::utf8ToWide(settingsMasked))));
}
