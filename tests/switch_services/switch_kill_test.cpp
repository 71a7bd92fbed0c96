// The switch, --export and --import killed with SIGKILL at chosen moments, then run again as an
// administrator would, and fed files an export cut short or an editor left misshapen.
#include "tests/switch_services/switch_machine.h"

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using switch_test::fileText;
using switch_test::SwitchOnAMachine;
using tovix::test::ProgramRun;
using tovix::test::ScratchDatabase;

// Starts the program in the background (output dropped) and kills it with SIGKILL as soon as
// the condition holds; false when the program ended first or a minute went by.
bool killWhen(const std::string& program, const std::vector<std::string>& arguments,
              const std::function<bool()>& condition) {
    // The program's output is sent to /dev/null through this descriptor, and the test's own copy
    // is closed once the start has been asked for.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = tovix::test::startProgram(program, arguments, null);
    ::close(null);
    // A failed start gives a negative pid and counts as no kill.
    if (pid < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool killed = false;
    // The condition is tested before the exit is polled. A program that ended on its own just
    // after the condition came true is still reported as killed, since SIGKILL to a process not
    // yet reaped has no effect.
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        int status = 0;
        // WNOHANG polls without blocking. When it reaps the child, the program ended before the
        // condition held, so false is returned with nothing left to wait for.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return false;
        // A 1 ms poll keeps the kill close to the first moment the condition holds, for example
        // just after a file passes 1 MiB.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // After a minute without the condition, the program is still killed and reaped so that no
    // process outlives the test, but the result is false.
    if (!killed)
        ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return killed;
}

// Directory names, sorted so that they can be compared with expected vectors whatever order the
// folder lists them in. The error_code form keeps a missing folder from throwing at construction.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class KilledRuns : public SwitchOnAMachine {
protected:
    // The arguments of one switch. A test keeps the vector and runs it again, so that the rerun is
    // the very same command.
    std::vector<std::string> switchTo(const std::string& database, const std::string& login,
                                      const std::string& password) {
        return {"--switch-tovix-database",
                "--host=localhost",
                "--port=" + std::to_string(server().port),
                "--db=" + database,
                "--login=" + login,
                "--password=" + password};
    }
    // The misc rows by param, then the clients rows by id. Two calls compare equal only when both
    // tables hold the same rows in the same order.
    std::vector<tovix::test::Row> panelRows(const std::string& database) {
        tovix::test::AdminConnection connection(database);
        std::vector<tovix::test::Row> all = connection.rows("select * from misc order by param");
        for (auto& row : connection.rows("select * from clients order by id"))
            all.push_back(row);
        return all;
    }
    std::string settings() { return fileText(settingsFile()); }
    // Matches only an sc query output that contains the state text "4  RUNNING"; a stopped or
    // pending service does not match.
    bool serviceRuns(const char* name) {
        return sc({"query", name}).output.find("4  RUNNING") != std::string::npos;
    }
    std::string privateTemp() { return root() + "/PrivateTemp"; }
    // Ends the management-service processes of this test (known by its settings file) that
    // the service table may not know of.
    void stopServiceProcesses() {
        // Only directories of /proc whose names are all digits are processes.
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            // cmdline holds the arguments separated by NUL bytes. The rfind at 0 is a prefix test
            // on the program path, and the settings file may appear anywhere after it, so service
            // processes started with another settings file are left alone.
            const std::string commandLine = fileText(entry.path().string() + "/cmdline");
            if (commandLine.rfind(TOVIXSRV_PATH, 0) == 0 &&
                commandLine.find(settingsFile()) != std::string::npos)
                ::kill(std::stoi(name), SIGTERM);
        }
        // Gives the signalled processes a moment to end before the caller checks the service.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The login and password of an account that may use the database (and create it).
    void createAccount(const std::string& database, const std::string& login,
                       const std::string& password) {
        // The login and password are pasted into the SQL unescaped, so they must hold no quote.
        admin().execute("create user if not exists '" + login + "'@'%' identified by '" + password +
                        "'");
        admin().execute("grant all on `" + database + "`.* to '" + login + "'@'%'");
        // The import connects to the server's own database first.
        admin().execute("grant select on mysql.* to '" + login + "'@'%'");
    }
    void dropAccount(const std::string& login) {
        admin().execute("drop user if exists '" + login + "'@'%'");
    }
    // Many rows, so that an export takes long enough to be cut.
    void addManyClients() {
        // Adds 150000 rows from MariaDB's sequence table, each login "client-", the number, "-"
        // and 30 x's, about 44 characters. That is roughly 6.6 MB of text, well past the 1 MiB at
        // which the export is cut.
        admin().execute("insert into clients (login) select concat('client-', seq, '-', "
                        "repeat('x', 30)) from seq_1_to_150000");
    }
};

TEST_F(KilledRuns, AnExportKilledMidFileLeavesNoFileAndTheImportRefusesWhatItLeft) {
    addManyClients();
    const auto before = panelRows(databaseName());
    const std::string folder = files_.file("exports");
    std::filesystem::create_directories(folder);
    const std::string data = folder + "/kdx-export.xml";
    std::string cut;
    // The export writes under some name in the folder; the kill comes as soon as any entry there
    // passes 1 MiB, while the file is still being written.
    ASSERT_TRUE(killWhen(SCHEMALIFT_PATH, {"--export", "--data-file=" + data}, [&] {
        for (const auto& name : entries(folder))
            if (std::filesystem::file_size(folder + "/" + name) > 1024 * 1024) {
                cut = folder + "/" + name;
                return true;
            }
        return false;
    }));
    EXPECT_FALSE(std::filesystem::exists(data));
    // The partial bytes must sit under a name other than the final one.
    ASSERT_NE(cut, data);

    const std::string schema = "--schema-file=" + root() + "/admin/db/kdxdb.xml";
    // Both the partial file and the never-made final name are refused with exit code 1, and the
    // panel rows stay as they were.
    for (const std::string& file : {cut, data}) {
        SCOPED_TRACE(file);
        const ProgramRun imported = schemalift({"--import", schema, "--data-file=" + file});
        EXPECT_EQ(imported.exitCode, 1) << imported.output;
        EXPECT_EQ(panelRows(databaseName()), before);
    }
    EXPECT_NE(upgradeLog().find("The data file " + cut + " cannot be imported: "),
              std::string::npos)
        << upgradeLog();

    // The next export of the name removes what the killed one left.
    ASSERT_EQ(schemalift({"--export", "--data-file=" + data}).exitCode, 0) << upgradeLog();
    // The only entry left is the final file, so the earlier partial file was removed.
    EXPECT_EQ(entries(folder), std::vector<std::string>{"kdx-export.xml"});
    // Removes every client but the two seeded ones, so that matching rows after the import show
    // they came back from the file.
    admin().execute("delete from clients where id > 2");
    ASSERT_EQ(schemalift({"--import", schema, "--data-file=" + data}).exitCode, 0);
    EXPECT_EQ(panelRows(databaseName()), before);
}

TEST_F(KilledRuns, ASwitchKilledBeforeThePasswordIsCompletedByTheSameCommand) {
    ScratchDatabase target;
    createAccount(target.name(), "switch_user", "Sw1tch-Secret");
    // Each request waits a little, so that the kill falls between two settings.
    ASSERT_EQ(sc({"stop", "tovixsrv"}).exitCode, 0);
    ASSERT_EQ(sc({"delete", "tovixsrv"}).exitCode, 0);
    registerManagementService(" --delay 100");
    ASSERT_EQ(sc({"start", "tovixsrv"}).exitCode, 0);
    ASSERT_TRUE(waitForManagementService());
    const auto before = panelRows(databaseName());
    const auto command = switchTo(target.name(), "switch_user", "Sw1tch-Secret");

    // The kill comes once the login line is stored, which the service's 100 ms delay per request
    // leaves before the password.
    ASSERT_TRUE(killWhen(SCHEMALIFT_PATH, command, [&] {
        return settings().find("TOVIX_DATABASE_LOGIN=switch_user\n") != std::string::npos;
    })) << upgradeLog();
    // A password already in the settings would mean the kill missed the gap the test is about.
    EXPECT_EQ(settings().find("Sw1tch-Secret"), std::string::npos) << "killed too late";

    // Another switch would move a panel that cannot connect: it is refused, naming the command
    // that completes the one interrupted.
    const ProgramRun other =
        schemalift(switchTo(target.name() + "_other", "switch_user", "Sw1tch-Secret"));
    EXPECT_EQ(other.exitCode, 1) << other.output;
    EXPECT_NE(upgradeLog().find("A switch to the database " + target.name() +
                                " on localhost (port " + std::to_string(server().port) +
                                ", login switch_user) stopped while it stored the connection "
                                "settings"),
              std::string::npos)
        << upgradeLog();

    // The identical command finds the interrupted switch and completes it rather than refusing it.
    const ProgramRun again = schemalift(command);
    EXPECT_EQ(again.exitCode, 0) << again.output << upgradeLog();
    EXPECT_NE(upgradeLog().find("completing it..."), std::string::npos);
    const std::string now = settings();
    for (const std::string& line :
         {"mySQLDBName=" + target.name() + "\n", std::string("TOVIX_DATABASE_LOGIN=switch_user\n"),
          std::string("pwd=Sw1tch-Secret\n"), "MySQL_DB_PORT=" + std::to_string(server().port)})
        EXPECT_NE(now.find(line), std::string::npos) << line << "\n" << now;
    EXPECT_TRUE(serviceRuns("tovixsrv"));
    // The rows moved to the target equal those of the source before the switch.
    EXPECT_EQ(panelRows(target.name()), before);
    dropAccount("switch_user");
}

TEST_F(KilledRuns, ASwitchKilledBeforeTheServiceStartIsCompletedByTheSameCommand) {
    ScratchDatabase target;
    const auto before = panelRows(databaseName());
    const auto command = switchTo(target.name(), server().login, server().password);
    // The kill falls once the log announces the service start, after the settings were written.
    ASSERT_TRUE(killWhen(SCHEMALIFT_PATH, command, [&] {
        return upgradeLog().find("Starting service tovixsrv...") != std::string::npos;
    })) << upgradeLog();
    // Had the start begun before the kill, the service runs (or its process, not yet in the
    // service table): as after a kill a moment earlier, it is stopped.
    sc({"stop", "tovixsrv"});
    // Processes the service table does not list are ended too, so the rerun starts from a stopped
    // service.
    stopServiceProcesses();
    ASSERT_FALSE(serviceRuns("tovixsrv"));
    // The settings already name the target, so the rerun must still start the service.
    EXPECT_NE(settings().find("mySQLDBName=" + target.name() + "\n"), std::string::npos);

    const ProgramRun again = schemalift(command);
    EXPECT_EQ(again.exitCode, 0) << again.output << upgradeLog();
    EXPECT_TRUE(serviceRuns("tovixsrv")) << sc({"query", "tovixsrv"}).output << upgradeLog();
    EXPECT_TRUE(waitForManagementService());
    EXPECT_EQ(panelRows(target.name()), before);
}

TEST_F(KilledRuns, TheCopyAKilledSwitchLeftIsGoneAfterTheNextSwitch) {
    ScratchDatabase target;
    addManyClients();
    const auto before = panelRows(databaseName());
    const auto command = switchTo(target.name(), server().login, server().password);
    ASSERT_TRUE(killWhen(SCHEMALIFT_PATH, command, [&] {
        // The kill falls while the import runs, when the exported copy is still in PrivateTemp.
        return upgradeLog().find("Importing data...") != std::string::npos;
    }));
    const auto left = entries(privateTemp());
    // Exactly one folder is left, named with the kdx-switch- prefix and holding kdx-data.xml.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("kdx-switch-", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(privateTemp() + "/" + left[0] + "/kdx-data.xml"));

    const ProgramRun again = schemalift(command);
    EXPECT_EQ(again.exitCode, 0) << again.output << upgradeLog();
    // After the rerun PrivateTemp is empty, so the old copy is gone as well as the rerun's own.
    EXPECT_TRUE(entries(privateTemp()).empty());
    EXPECT_EQ(panelRows(target.name()), before);
}

// Files the importer cannot take whole are refused before the database is dropped.
TEST_F(KilledRuns, TheImportRefusesAMisshapenDataFileAndLeavesTheDatabase) {
    const auto before = panelRows(databaseName());
    const std::string fuzzed = files_.file("fuzzed.xml");
    // A field element stands directly under the root, outside any table and row.
    std::ofstream(fuzzed) << "<tovixdb><field name=\"param\"/><table name=\"misc\"><field "
                             "name=\"val\"/></table></tovixdb>";
    const std::string edited = files_.file("edited.xml");
    ASSERT_EQ(schemalift({"--export", "--data-file=" + edited}).exitCode, 0);
    std::string text = fileText(edited);
    // The position just after the '>' that closes the opening <tovixdb ...> tag, so the stray
    // field becomes the first child of the root.
    const size_t inRoot = text.find('>', text.find("<tovixdb")) + 1;
    text.insert(inRoot, "<field name=\"param\"/>");
    std::ofstream(edited, std::ios::trunc) << text;

    for (const std::string& file : {fuzzed, edited}) {
        SCOPED_TRACE(file);
        const ProgramRun imported = schemalift(
            {"--import", "--schema-file=" + root() + "/admin/db/kdxdb.xml", "--data-file=" + file});
        EXPECT_EQ(imported.exitCode, 1) << imported.output;
        // The position found here starts the next search, so the detail must follow this same
        // message.
        const size_t refused = upgradeLog().find(
            "The data file " + file + " cannot be imported: the element 'field' on line ");
        ASSERT_NE(refused, std::string::npos) << upgradeLog();
        EXPECT_NE(upgradeLog().find(" stands outside a row; nothing was changed", refused),
                  std::string::npos)
            << upgradeLog();
        EXPECT_EQ(panelRows(databaseName()), before);
    }
}

// Two rows whose login and password hold the same text, starting with a quote: the new schema's
// unique login refuses the second, and the import ends with its Error, the password masked.
TEST_F(KilledRuns, AnImportEndsOnARefusedRowWhoseSecretStartsWithAQuote) {
    // The live table has no unique login, so the two identical rows are accepted here; only the
    // new schema's login index refuses them.
    admin().execute("create table accounts (id int primary key, login varchar(64), "
                    "password varchar(64))");
    // In SQL, ''' opens a string with a literal quote, so both columns hold 'qsecret-777777 with
    // its leading quote.
    admin().execute("insert into accounts values (1, '''qsecret-777777', '''qsecret-777777'), "
                    "(2, '''qsecret-777777', '''qsecret-777777')");
    const std::string data = files_.file("accounts.xml");
    ASSERT_EQ(schemalift({"--export", "--data-file=" + data}).exitCode, 0);
    std::string schema = switch_test::kSchema;
    schema.insert(schema.rfind("</tovixdb>"),
                  " <table name=\"accounts\">\n"
                  "  <column name=\"id\" type=\"int(11)\" null=\"NO\" default=\"\" extra=\"\"/>\n"
                  "  <column name=\"login\" type=\"varchar(64)\" null=\"YES\" default=\"\" "
                  "extra=\"\"/>\n"
                  "  <column name=\"password\" type=\"varchar(64)\" null=\"YES\" default=\"\" "
                  "extra=\"\"/>\n"
                  "  <index key_name=\"PRIMARY\" column_name=\"id\" non_unique=\"0\" "
                  "Collation=\"A\"/>\n"
                  "  <index key_name=\"login\" column_name=\"login\" non_unique=\"0\" "
                  "Collation=\"A\"/>\n"
                  " </table>\n");
    const std::string schemaFile = files_.file("accounts-schema.xml");
    std::ofstream(schemaFile) << schema;

    // The condition becomes true only after 30 s. killWhen returns false when the import ends by
    // itself first, so ended is true exactly then.
    bool ended = !killWhen(
        SCHEMALIFT_PATH, {"--import", "--schema-file=" + schemaFile, "--data-file=" + data},
        [start = std::chrono::steady_clock::now()] {
            return std::chrono::steady_clock::now() - start > std::chrono::seconds(30);
        });
    ASSERT_TRUE(ended) << "the import was still running after 30 s";
    const std::string log = upgradeLog();
    // The logged statement escapes the leading quote as \' and shows the password as '*'.
    EXPECT_NE(log.find("Unable to import data row: INSERT INTO `accounts`(`id`,`login`,`password`) "
                       "VALUES ('2','\\'qsecret-777777','*')"),
              std::string::npos)
        << log;
    // The duplicate-key message masks the value as well.
    EXPECT_NE(log.find("Duplicate entry '*' for key 'login'"), std::string::npos) << log;
    // Only row 1 was inserted before the refusal ended the import.
    EXPECT_EQ(admin().value("select count(*) from accounts"), "1");
}

// An export into a folder every user may write (sticky, as /tmp): what another user put under
// the name, a file of theirs or a link, is replaced; the link's target keeps its bytes, and that
// user reads no byte of the export.
TEST_F(KilledRuns, AnExportIntoASharedFolderIsNeverWrittenThroughAnotherUsersFileOrLink) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    tovix::test::ScopedTempDir shared;
    // 01777 makes the folder writable by every user, with the sticky bit.
    ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
    const std::string rootOnly = files_.file("root-only.txt");
    std::ofstream(rootOnly) << "root's own bytes";
    ::chmod(rootOnly.c_str(), 0600);
    const std::string nobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
    const std::string theirs = shared.file("kdx-export.xml");
    const std::string link = shared.file("kdx-link.xml");
    // Runs as nobody: umask 0 makes their file writable by all, and the link points at root's own
    // file.
    ASSERT_EQ(std::system((nobody + "sh -c 'umask 0; echo theirs > " + theirs + "; ln -s " +
                           rootOnly + " " + link + "'")
                              .c_str()),
              0);
    // Held open so that the inode they made can be read after the exports replaced the name.
    const int theirsOpen = ::open(theirs.c_str(), O_RDONLY); // the file they made, kept open
    ASSERT_GE(theirsOpen, 0);

    const std::string reference = files_.file("reference.xml");
    ASSERT_EQ(schemalift({"--export", "--data-file=" + reference}).exitCode, 0);
    for (const std::string& file : {theirs, link}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(schemalift({"--export", "--data-file=" + file}).exitCode, 0) << upgradeLog();
        struct stat st;
        // lstat looks at the name itself, so a link still in place would fail the S_ISREG check.
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(fileText(file), fileText(reference)); // the same bytes as any export
        // cat run as nobody must fail, so the 0600 root-owned file gives them no byte.
        EXPECT_NE(std::system((nobody + "cat " + file + " >/dev/null 2>&1").c_str()), 0);
    }
    EXPECT_EQ(fileText(rootOnly), "root's own bytes");
    char buffer[64] = {};
    // "theirs\n" is 7 bytes, so the file they made was never written to.
    EXPECT_EQ(::pread(theirsOpen, buffer, sizeof buffer - 1, 0), 7);
    EXPECT_STREQ(buffer, "theirs\n");
    ::close(theirsOpen);
    // Only the two names remain, with no temporary leftovers in the shared folder.
    EXPECT_EQ(entries(shared.path()), (std::vector<std::string>{"kdx-export.xml", "kdx-link.xml"}));
}

} // namespace
