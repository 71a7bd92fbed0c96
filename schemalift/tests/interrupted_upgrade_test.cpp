// An upgrade killed (SIGKILL, as a power loss or the OOM killer ends it) at each moment of a
// table re-creation and in the middle of a step that converts rows, then run again with the same
// command: the second run finishes it, and the database ends as an uninterrupted upgrade leaves
// it, with no table left aside and no rows file left behind.
#include "schemalift/steps/tests/steps_fixture.h"

#include "database/advisory_lock.h"
#include "runtime/text.h"

#include "schemalift/upgrade_database.h"
#include "tests/support/file_text.h"
#include "tests/support/other_user.h"
#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tovix::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kUpgrade = {"--upgrade", "--from-version=10.9",
                                           "--to-version=11.1.12", "--no-backup"};

// Every table: its definition (without the counter's next value) and its rows, sorted.
using Snapshot = std::map<std::string, std::pair<std::string, std::vector<Row>>>;

class InterruptedUpgrade : public StepsTest {
protected:
    void SetUp() override {
        StepsTest::SetUp();
        fs::create_directories(productRoot() + "/admin/logs");
        addDomains();
    }

    // More domains than one batch of the import holds, so that a kill can fall between two.
    void addDomains() {
        admin().execute("insert into domains (cr_date, name, displayName, status, htype, cl_id) "
                        "select '2011-01-01', concat('d', seq, '.example'), concat('D ', seq, "
                        "' ''q'' \\\\'), 0, 'vrt_hst', 3 from seq_1_to_250");
    }

    void reloadFixture() {
        for (const Row& table : admin().rows("show tables"))
            admin().execute("drop table `" + *table[0] + "`");
        loadPreUpgradeDatabase(admin());
        addDomains();
    }

    ProgramRun upgrade(const std::string& killAt = "", int count = 1,
                       const std::vector<std::string>& command = kUpgrade) {
        ScopedEnv kill("SCHEMALIFT_TEST_KILL_AT", killAt);
        ScopedEnv which("SCHEMALIFT_TEST_KILL_AT_COUNT", std::to_string(count));
        ScopedEnv tmp("TMP", systemTemp_.path());
        return runProgram(SCHEMALIFT_PATH, command);
    }

    // Every table but the one skipped, with its rows; a column named `reference` holds a random
    // id and is left out, and so are the ids of the accounts (their own and those that name
    // them) when accountIdsAside. With countersToo each definition keeps its id counter's next
    // value, as a dump holds it.
    Snapshot snapshot(const std::string& skipped = "", bool accountIdsAside = false,
                      bool countersToo = false) {
        Snapshot tables;
        for (const Row& table : admin().rows("show tables")) {
            const std::string name = *table[0];
            if (name == skipped)
                continue;
            std::string definition = *admin().rows("show create table `" + name + "`")[0][1];
            if (!countersToo)
                definition = std::regex_replace(definition, std::regex(" AUTO_INCREMENT=\\d+"), "");
            std::string columns;
            const std::string idsAside = !accountIdsAside     ? ""
                                         : name == "accounts" ? " and column_name <> 'id'"
                                                              : " and column_name <> 'account_id'";
            for (const Row& column :
                 admin().rows("select column_name from information_schema.columns where "
                              "table_schema = database() and table_name = '" +
                              name + "' and column_name <> 'reference'" + idsAside +
                              " order by ordinal_position"))
                columns += (columns.empty() ? "`" : ", `") + *column[0] + "`";
            std::vector<Row> rows = admin().rows("select " + columns + " from `" + name + "`");
            // The record of the steps that ran carries the time of the last one.
            for (Row& row : rows)
                if (name == "misc" && row.size() == 2 && row[0] == "upgrade_steps_run" && row[1])
                    row[1] = std::regex_replace(*row[1], std::regex("; at=.*"), "; at=");
            std::sort(rows.begin(), rows.end());
            tables[name] = {definition, rows};
        }
        return tables;
    }

    // Files anywhere under the folder.
    static std::vector<std::string> filesIn(const std::string& folder) {
        std::vector<std::string> found;
        if (fs::exists(folder))
            for (const auto& entry : fs::recursive_directory_iterator(folder))
                if (entry.is_regular_file())
                    found.push_back(entry.path().string());
        return found;
    }

    // The upgrade log, decoded from UTF-16LE (ASCII is enough to follow it).
    std::string upgradeLog() const {
        std::string text;
        for (const auto& entry : fs::directory_iterator(productRoot() + "/admin/logs")) {
            if (entry.path().extension() != ".log")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream read;
            read << in.rdbuf();
            const std::string bytes = read.str();
            for (size_t i = 2; i + 1 < bytes.size(); i += 2)
                text += bytes[i + 1] == 0 ? bytes[i] : '?';
        }
        return text;
    }
    void clearUpgradeLog() {
        for (const auto& entry : fs::directory_iterator(productRoot() + "/admin/logs"))
            if (entry.path().extension() == ".log")
                fs::remove(entry.path());
    }

    std::string progressRecord() const { return productRoot() + "/admin/logs/schemalift-progress"; }

    // A backup of every table as it stands now, as a dump holds it (definitions with their id
    // counters, and rows), in a database of its own; restoreBackup puts it in place of every
    // table the database holds then.
    void takeBackup() {
        admin().execute("drop database if exists `" + backupName() + "`");
        admin().execute("create database `" + backupName() + "`");
        copyTables(databaseName(), backupName());
    }
    void restoreBackup() {
        for (const Row& table : admin().rows("show tables"))
            admin().execute("drop table `" + *table[0] + "`");
        copyTables(backupName(), databaseName());
    }
    std::string backupName() const { return databaseName() + "_backup"; }
    void TearDown() override {
        admin().execute("drop database if exists `" + backupName() + "`");
        StepsTest::TearDown();
    }

    // The accounts that no row of any table names by its `account_id`.
    std::string accountsOfNoOwner() {
        std::string unnamed;
        for (const Row& owner :
             admin().rows("select table_name from information_schema.columns where table_schema "
                          "= database() and column_name = 'account_id'"))
            unnamed +=
                " and not exists (select 1 from `" + *owner[0] + "` o where o.account_id = a.id)";
        return admin().value("select count(*) from accounts a where 1" + unnamed).value_or("");
    }

    // The same command to the last step, run after kills or a restore: it ends with exit code 0
    // and no Error. Returns its log.
    std::string upgradeToTheLastEndsWell() {
        clearUpgradeLog();
        const ProgramRun run = upgrade(
            "", 1, {"--upgrade", "--from-version=10.9", "--to-version=12.1.9", "--no-backup"});
        const std::string log = upgradeLog();
        EXPECT_EQ(run.exitCode, 0) << run.output << log;
        EXPECT_EQ(log.find(" Error: "), std::string::npos) << log;
        return log;
    }

    // The clients as 11.0.3 meets them: with their passwords, which it moves into accounts.
    void giveClientsPasswords() {
        admin().executeScript("alter table clients drop column account_id, add column passwd "
                              "text character set utf8mb4 after login;"
                              "update clients set passwd = concat('pw of ', login)");
    }

    // A panel whose newest accounts (4 and 5) were deleted before the upgrade, as on a live
    // panel: the id counter of `accounts` stands at next, above the one after its highest id
    // (3) when next > 4, and an FTP user still names the deleted account 5.
    void deleteNewestAccounts(int next) {
        admin().executeScript("delete from accounts where id > 3;"
                              "update sys_users set account_id = 5 where id = 2;"
                              "alter table accounts auto_increment = " +
                              std::to_string(next));
    }

    ScopedTempDir systemTemp_;

private:
    void copyTables(const std::string& from, const std::string& to) {
        for (const Row& table : admin().rows("show tables from `" + from + "`")) {
            const std::string name = "`" + *table[0] + "`";
            std::string definition =
                *admin().rows("show create table `" + from + "`." + name)[0][1];
            definition.replace(0, std::string("CREATE TABLE ").size(),
                               "CREATE TABLE `" + to + "`.");
            admin().execute(definition);
            admin().execute("insert into `" + to + "`." + name + " select * from `" + from + "`." +
                            name);
        }
    }
};

// A moment to kill the upgrade at: the count-th log line that holds the text.
struct NamedKill {
    const char* name;
    std::string killAt;
    int count;
};

void expectSameTables(const Snapshot& actual, const Snapshot& expected) {
    std::set<std::string> names;
    for (const auto& [name, table] : actual)
        names.insert(name);
    for (const auto& [name, table] : expected)
        names.insert(name);
    for (const std::string& name : names) {
        const auto found = actual.find(name);
        const auto wanted = expected.find(name);
        ASSERT_NE(found, actual.end()) << "missing table " << name;
        ASSERT_NE(wanted, expected.end()) << "extra table " << name;
        EXPECT_EQ(found->second.first, wanted->second.first) << name;
        EXPECT_EQ(found->second.second.size(), wanted->second.second.size()) << name;
        EXPECT_EQ(found->second.second, wanted->second.second) << name;
    }
}

TEST_F(InterruptedUpgrade, RunningTheSameCommandAgainFinishesItAsIfNeverInterrupted) {
    const ProgramRun clean = upgrade();
    ASSERT_EQ(clean.exitCode, 0) << clean.output;
    const Snapshot expected = snapshot();
    EXPECT_FALSE(fs::exists(progressRecord()));

    const NamedKill kills[] = {
        {"after the export, before the table steps aside", "RENAME TABLE `domains` TO", 1},
        {"after the table stepped aside", "CREATE TABLE `domains`", 1},
        {"during the import, one batch in", "INSERT INTO `domains`", 2},
        {"after the import, before the old table is dropped", "DROP TABLE `domains__old`", 1},
        // 11.0.3 makes an account for each row it converts: the clients are converted and the
        // administrator aliases exported, so accounts exist for rows that are not imported yet.
        {"in a conversion that writes rows elsewhere, after its export",
         "RENAME TABLE `admin_aliases` TO", 1},
        // The conversion's first account is made and its export goes on: no account may stay
        // that no row names, nor take an id from the rows converted again.
        {"in a conversion, after it made its first account", "SELECT `password` FROM `accounts`",
         1},
        {"in a conversion, during its import", "INSERT INTO `clients`", 1},
        {"between two steps", "Upgrade step 11.0.4", 1},
        // The administrator's link to its account is cleared and the account deleted together.
        {"in 11.0.4 between the administrator's unlink and its account's removal",
         "DELETE FROM `accounts` WHERE `id` = 1", 1},
    };
    for (const auto& kill : kills) {
        SCOPED_TRACE(kill.name);
        reloadFixture();
        clearUpgradeLog();
        const ProgramRun killed = upgrade(kill.killAt, kill.count);
        ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << upgradeLog();
        EXPECT_TRUE(fs::exists(progressRecord()));
        // Nothing of the rows waits in the system's temporary folder.
        EXPECT_EQ(filesIn(systemTemp_.path()), std::vector<std::string>{});

        clearUpgradeLog();
        const ProgramRun resumed = upgrade();
        const std::string log = upgradeLog();
        EXPECT_EQ(resumed.exitCode, 0) << resumed.output;
        EXPECT_NE(log.find("Warning: resuming the upgrade from 10.9 to 11.1.12 after step "),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find(" Error: "), std::string::npos) << log;
        EXPECT_EQ(admin().rows("show tables like '%\\_\\_old'"), std::vector<Row>{});
        expectSameTables(snapshot(), expected);
        EXPECT_FALSE(fs::exists(progressRecord()));
        EXPECT_EQ(filesIn(productRoot() + "/PrivateTemp"), std::vector<std::string>{});
        EXPECT_EQ(filesIn(systemTemp_.path()), std::vector<std::string>{});
    }
}

// Killed at the moments a step decides from what an earlier run did, killed again while the
// next run resumes, or killed and then the database restored from its pre-upgrade state (as an
// administrator does after a failed upgrade): the same command, run to its end, leaves every
// table as an uninterrupted upgrade does.
TEST_F(InterruptedUpgrade, KilledAnyNumberOfTimesOrRestoredTheSameCommandEndsAsUninterrupted) {
    const std::vector<std::string> command = {"--upgrade", "--from-version=10.9",
                                              "--to-version=11.6.0", "--no-backup"};
    // Enough domain subscriptions that a kill can fall inside 11.6.0's installation of a
    // service with one instance each.
    const auto addSubscriptions = [&] {
        admin().execute("insert into Subscriptions (object_id, object_type, locked, synchronized) "
                        "select 100000 + seq, 'domain', 0, 1 from seq_1_to_2000");
    };
    addSubscriptions();
    const ProgramRun clean = upgrade("", 1, command);
    ASSERT_EQ(clean.exitCode, 0) << clean.output;
    const Snapshot expected = snapshot();

    struct Kill {
        std::string at;
        int count;
    };
    const struct {
        const char* name;
        std::vector<Kill> kills; // one run killed after the other
        bool restore;            // the database restored after the kills
    } cases[] = {
        {"inside 11.6.0's installation",
         {{"INSERT INTO ServiceInstances (serviceInstallationId", 1500}},
         false},
        {"inside 11.1.0's pool conversion", {{"INSERT INTO `IisAppPoolDomains`", 1}}, false},
        {"in 11.1.0 after its pool conversion", {{"RENAME TABLE `mail` TO", 1}}, false},
        // A domain suspended for maintenance gets its status and both turn-off actions together.
        {"in 11.5.25 between a domain's suspension and its last turn-off action",
         {{"'selfTurnOffAction', 'suspend')", 1}},
         false},
        {"in 11.0.3 between the accounts' commit and the rows file's name",
         {{"the converted rows are on disk", 1}},
         false},
        {"in 11.1.0's conversion, then in the resumed run after it",
         {{"INSERT INTO `IisAppPoolDomains`", 1}, {"RENAME TABLE `hosting` TO", 1}},
         false},
        {"inside 11.6.0's installation, then in the resumed run's",
         {{"INSERT INTO ServiceInstances (serviceInstallationId", 1500},
          {"INSERT INTO ServiceInstances (serviceInstallationId", 2500}},
         false},
        {"with a rows file and accounts kept, then restored",
         {{"the converted rows are on disk", 1}},
         true},
        {"after the first steps, then restored", {{"Upgrade step 11.1.0", 1}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reloadFixture();
        addSubscriptions();
        for (const Kill& kill : c.kills) {
            clearUpgradeLog();
            const ProgramRun killed = upgrade(kill.at, kill.count, command);
            ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << upgradeLog();
        }
        if (c.restore) {
            reloadFixture();
            addSubscriptions();
            // What an export killed mid-file was writing goes as well, never imported.
            const pid_t ended = ::fork();
            if (ended == 0)
                ::_exit(0);
            ::waitpid(ended, nullptr, 0);
            std::ofstream(productRoot() + "/PrivateTemp/" + databaseName() +
                          ".retired.kdxdb_11_0_3.rows.xml.partial." + std::to_string(ended) +
                          "-1f.part")
                << "<tovixdb><table name=\"retired\">";
        }
        clearUpgradeLog();
        const ProgramRun finished = upgrade("", 1, command);
        const std::string log = upgradeLog();
        EXPECT_EQ(finished.exitCode, 0) << finished.output << log;
        EXPECT_EQ(log.find(" Error: "), std::string::npos) << log;
        EXPECT_NE(log.find(c.restore ? "but the database does not carry the mark of the "
                                       "interrupted upgrade: it was restored or is another "
                                       "database; every step from 10.9 runs"
                                     : "Warning: resuming the upgrade from 10.9 to 11.6.0"),
                  std::string::npos)
            << log;
        // The rows file the killed run left is not imported into the restored database.
        EXPECT_EQ(log.find("removed, never imported") != std::string::npos,
                  c.restore && c.kills.front().at == "the converted rows are on disk")
            << log;
        expectSameTables(snapshot(), expected);
        EXPECT_FALSE(fs::exists(progressRecord()));
        EXPECT_EQ(filesIn(productRoot() + "/PrivateTemp"), std::vector<std::string>{});
    }
}

// A killed client's transaction is rolled back by the server row by row, after the client is
// gone: a run reading meanwhile would still see rows about to vanish. The run waits for it,
// saying so, before its first step.
TEST_F(InterruptedUpgrade, BeforeItsFirstStepARunWaitsForTheServersRollbacks) {
    admin().execute("create table pending (i int) engine=InnoDB");
    {
        AdminConnection killed(databaseName());
        killed.execute("start transaction");
        killed.execute("insert into pending select seq from seq_1_to_400000");
    } // closed with the transaction open: the server rolls it back
    // A run started a moment after the kill: the server has seen the client go and shows the
    // rollback under way (or has ended it already).
    admin().execute("set session transaction isolation level read uncommitted");
    for (int tries = 0; tries < 200; ++tries) {
        if (admin().value("select count(*) from information_schema.innodb_trx where "
                          "trx_state = 'ROLLING BACK'") != "0" ||
            admin().value("select count(*) from pending") == "0")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    int sleeps = 0;
    // The server shows its transactions as it saw them up to a tenth of a second before.
    PanelUpgradeDatabase database([&](std::chrono::seconds) {
        ++sleeps;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    CapturingLogHandler log;
    database.waitForRollbacks();
    EXPECT_EQ(admin().value("select count(*) from pending"), "0");
    EXPECT_EQ(admin().value("select count(*) from information_schema.innodb_trx where "
                            "trx_state = 'ROLLING BACK'"),
              "0");
    if (sleeps > 0) {
        EXPECT_TRUE(log.contains(L"row(s) still to undo: the upgrade waits")) << sleeps;
    }
}

// A run after an interrupted one puts back every table that run left aside before any step
// reads the database, not only when the step that re-creates it comes: the steps before it in
// the same step function would read it half imported. Here the record of a run killed as it
// began, and `hosting` left aside by hand as a killed re-creation leaves it, its new table
// still empty; a run of no step (from = to) must bring it back.
TEST_F(InterruptedUpgrade, TablesLeftAsideAreBackBeforeAnyStepRuns) {
    const Snapshot before = snapshot();
    ASSERT_FALSE(admin().rows("select * from hosting").empty());
    const ProgramRun killed = upgrade("Upgrade step 11.0.0", 1);
    ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << upgradeLog();
    admin().executeScript("RENAME TABLE hosting TO hosting__old;"
                          "CREATE TABLE hosting LIKE hosting__old;");
    clearUpgradeLog();
    ScopedEnv tmp("TMP", systemTemp_.path());
    const ProgramRun idle = runProgram(SCHEMALIFT_PATH, {"--upgrade", "--from-version=11.1.12",
                                                         "--to-version=11.1.12", "--no-backup"});
    EXPECT_EQ(idle.exitCode, 0) << idle.output;
    const std::string log = upgradeLog();
    EXPECT_NE(log.find("Warning: Table `hosting` stands aside as `hosting__old`"),
              std::string::npos)
        << log;
    EXPECT_EQ(admin().rows("show tables like '%\\_\\_old'"), std::vector<Row>{});
    expectSameTables(snapshot(), before);
    EXPECT_FALSE(fs::exists(progressRecord()));
}

// nobody plants a rows file of secret_keys with a forged key under the name an interrupted
// re-creation by 11.1.12's schema leaves. With the private temporary folder open to every user
// (sticky, as /tmp) the upgrade is refused before anything is imported, naming the folder; with
// nobody's file left there from such a time, the upgrade runs to its end, names the file in a
// Warning and re-creates the table with its own rows (its export then takes that name, as every
// file the programs write replaces what another user put under its name).
TEST_F(InterruptedUpgrade, RowsAnotherUserPutInThePrivateTemporaryFolderAreNeverImported) {
    const auto other = otherUser();
    if (!other)
        GTEST_SKIP() << "needs root and the user nobody";
    const std::string temp = productRoot() + "/PrivateTemp";
    fs::create_directories(temp);
    const std::string planted = temp + "/" + databaseName() + ".secret_keys.kdxdb_11_1_12.rows.xml";
    const std::string forged = R"xml(<tovixdb><table name="secret_keys"><row>
<field name="key_id" value="99"/><field name="key" value="forged-api-key"/>
</row></table></tovixdb>)xml";
    std::ofstream(planted) << forged;
    ASSERT_EQ(::chown(planted.c_str(), other->uid, other->gid), 0);
    const auto keys = [&] { return admin().rows("select `key` from secret_keys order by 1"); };
    const auto keysBefore = keys();

    ASSERT_EQ(::chmod(temp.c_str(), 01777), 0);
    const ProgramRun refused = upgrade();
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(refused.output.find("The folder " + temp +
                                  " of the user root may be written by "
                                  "other users (mode 1777)"),
              std::string::npos)
        << refused.output;
    EXPECT_EQ(keys(), keysBefore);
    EXPECT_EQ(fileText(planted), forged);

    ASSERT_EQ(::chmod(temp.c_str(), 0700), 0);
    const ProgramRun run = upgrade();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string log = upgradeLog();
    EXPECT_NE(log.find("Warning: " + planted +
                       " belongs to the user nobody, not to root: it is not imported; table "
                       "`secret_keys` is re-created with its own rows"),
              std::string::npos)
        << log;
    EXPECT_EQ(keys(), keysBefore);
}

// A database restored from a backup taken while a table stood aside, with no record of that
// run here: a table aside with nothing under its own name (`misc` too, which the run reads
// first) is put back and the upgrade runs; one beside a new table of its name is refused with
// an Error that names it and says what to do, and nothing changes.
TEST_F(InterruptedUpgrade, ATableSetAsideInABackupIsPutBackOrRefusedByName) {
    const ProgramRun clean = upgrade();
    ASSERT_EQ(clean.exitCode, 0) << clean.output;
    const Snapshot expected = snapshot();
    const struct {
        const char* name;
        const char* setAside;
        bool refused;
    } cases[] = {
        {"misc aside", "RENAME TABLE misc TO misc__old", false},
        {"hosting aside", "RENAME TABLE hosting TO hosting__old", false},
        {"hosting aside beside a new one",
         "RENAME TABLE hosting TO hosting__old; CREATE TABLE hosting LIKE hosting__old", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reloadFixture();
        admin().executeScript(c.setAside);
        const Snapshot before = snapshot();
        clearUpgradeLog();
        const ProgramRun run = upgrade();
        const std::string log = upgradeLog();
        EXPECT_EQ(log.find("doesn't exist"), std::string::npos) << log;
        if (c.refused) {
            EXPECT_EQ(run.exitCode, 1) << run.output;
            EXPECT_NE(run.output.find("Table `hosting` stands aside as `hosting__old` beside a new "
                                      "table `hosting`: an upgrade was interrupted while it "
                                      "re-created the table"),
                      std::string::npos)
                << run.output;
            EXPECT_NE(run.output.find("restore the database from a backup taken before it, then "
                                      "run this command again; nothing was changed"),
                      std::string::npos)
                << run.output;
            expectSameTables(snapshot(), before);
            EXPECT_FALSE(fs::exists(progressRecord()));
            continue;
        }
        EXPECT_EQ(run.exitCode, 0) << run.output << log;
        EXPECT_NE(log.find(" stands aside as "), std::string::npos) << log;
        expectSameTables(snapshot(), expected);
    }
}

// Every check that may refuse a run comes before anything is changed, tables set aside
// included (`misc` too, which holds the marks the checks read): another run's mark, a record of
// the steps run that this program did not write, a mark of which this product root has no
// record, a new table beside one set aside when this product root's record names no run on
// the database, or a conversion's mark that no run can finish. Each is refused, and no table
// changes.
TEST_F(InterruptedUpgrade, ARefusedRunChangesNoTable) {
    const std::string otherRun = "0b5e4a9c-0000-4000-8000-000000000000";
    const std::string otherRunsMark =
        "update misc set val = '" + otherRun + "' where param = 'upgrade_run';";
    const std::string otherRunsRefusal =
        "carries the mark of an interrupted upgrade run (" + otherRun + ")";
    const struct {
        const char* name;
        std::function<void()> make;
        std::string refusal;
    } cases[] = {
        {"another run's mark, a table set aside",
         [&] { admin().executeScript(otherRunsMark + "rename table hosting to hosting__old"); },
         otherRunsRefusal},
        {"another run's mark in misc set aside",
         [&] { admin().executeScript(otherRunsMark + "rename table misc to misc__old"); },
         otherRunsRefusal},
        {"a record of the steps run that this program did not write",
         [&] {
             admin().executeScript("update misc set val = 'to=11.0.5; from=10.9; at=x' where "
                                   "param = 'upgrade_steps_run';"
                                   "rename table hosting to hosting__old");
         },
         "which this program did not write"},
        {"a mark with no record here",
         [&] {
             fs::remove(progressRecord());
             admin().execute("rename table hosting to hosting__old");
         },
         "and this product root has no record of it"},
        {"a new table beside one set aside, the record here naming no run on the database",
         [&] {
             reloadFixture();
             admin().executeScript("rename table hosting to hosting__old;"
                                   "create table hosting like hosting__old");
         },
         "Table `hosting` stands aside as `hosting__old` beside a new table `hosting`"},
        // An earlier version's mark of the accounts a conversion kept names only its run: with
        // its rows file gone, nothing tells those accounts from others.
        {"an earlier version's mark of kept accounts without its rows file",
         [&] {
             admin().executeScript("insert into misc (param, val) select "
                                   "'upgrade_rows_kept_clients_kdxdb_11_0_3', val from misc "
                                   "where param = 'upgrade_run';"
                                   "rename table hosting to hosting__old");
         },
         "its mark (misc row 'upgrade_rows_kept_clients_kdxdb_11_0_3') does not say which rows "
         "those are"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reloadFixture();
        const ProgramRun killed = upgrade("Upgrade step 11.0.1", 1);
        ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << upgradeLog();
        c.make();
        const Snapshot before = snapshot();
        const ProgramRun refused = upgrade();
        EXPECT_EQ(refused.exitCode, 1) << refused.output;
        EXPECT_NE(refused.output.find(c.refusal), std::string::npos) << refused.output;
        EXPECT_NE(refused.output.find("nothing was changed"), std::string::npos) << refused.output;
        expectSameTables(snapshot(), before);
    }
}

const std::vector<std::string> kUpgradeToTheLast = {"--upgrade", "--from-version=10.9",
                                                    "--to-version=12.1.9", "--no-backup"};

// A backup taken inside 11.0.3 once it has committed the accounts it made for `clients` (with
// `clients` in place, and set aside), restored after the same command went on: killed at
// 11.1.0, at 12.1.0, or run to its end. The backup's mark of that conversion says which accounts
// it made: the same command removes them and converts again, and ends as an uninterrupted run
// (same tables, no account made twice or left with no row that names it). After a run to its
// end, whose record is gone, it is refused with nothing changed, and its advice (a backup taken
// before the upgrade) finishes it.
struct ConversionBackupCase {
    NamedKill backup; // the moment the backup is taken, killing the run there
    NamedKill then;   // where the same command, run again, is killed (empty: not)
};

void PrintTo(const ConversionBackupCase& c, std::ostream* out) {
    *out << c.backup.name << ", " << c.then.name;
}

class ConversionBackup : public InterruptedUpgrade,
                         public ::testing::WithParamInterface<ConversionBackupCase> {};

TEST_P(ConversionBackup, RestoredIsFinishedWithNoAccountMadeTwiceOrRefusedChangingNothing) {
    const NamedKill& backup = GetParam().backup;
    const NamedKill& then = GetParam().then;
    giveClientsPasswords();
    const ProgramRun clean = upgrade("", 1, kUpgradeToTheLast);
    ASSERT_EQ(clean.exitCode, 0) << clean.output;
    const Snapshot expected = snapshot();
    const std::string accountsOfNoOwnerExpected = accountsOfNoOwner();

    reloadFixture();
    giveClientsPasswords();
    clearUpgradeLog();
    const ProgramRun killed = upgrade(backup.killAt, backup.count, kUpgradeToTheLast);
    ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << upgradeLog();
    ASSERT_EQ(admin()
                  .rows("select param from misc where param like "
                        "'upgrade\\_rows\\_kept\\_clients\\_%'")
                  .size(),
              1u);
    takeBackup();
    const ProgramRun wentOn = upgrade(then.killAt, then.count, kUpgradeToTheLast);
    ASSERT_EQ(wentOn.exitCode, then.killAt.empty() ? 0 : 128 + SIGKILL) << wentOn.output;
    restoreBackup();
    const Snapshot restored = snapshot();
    clearUpgradeLog();
    const ProgramRun run = upgrade("", 1, kUpgradeToTheLast);
    const std::string log = upgradeLog();
    if (then.killAt.empty()) {
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find("restore the database from a backup taken before it, then run "
                                  "this command again; nothing was changed"),
                  std::string::npos)
            << run.output;
        expectSameTables(snapshot(), restored);
        reloadFixture();
        giveClientsPasswords();
        const ProgramRun advised = upgrade("", 1, kUpgradeToTheLast);
        EXPECT_EQ(advised.exitCode, 0) << advised.output;
    } else {
        EXPECT_EQ(run.exitCode, 0) << run.output << log;
        EXPECT_EQ(log.find(" Error: "), std::string::npos) << log;
        EXPECT_NE(log.find("Warning: Table `clients` was converted by an interrupted upgrade whose "
                           "rows file is gone"),
                  std::string::npos)
            << log;
    }
    expectSameTables(snapshot(), expected);
    EXPECT_EQ(accountsOfNoOwner(), accountsOfNoOwnerExpected);
    EXPECT_FALSE(fs::exists(progressRecord()));
    EXPECT_EQ(filesIn(productRoot() + "/PrivateTemp"), std::vector<std::string>{});
}

const NamedKill kBackupWithClientsInPlace = {"backup with clients in place",
                                             "RENAME TABLE `clients` TO", 1};
const NamedKill kBackupWithClientsSetAside = {"backup with clients set aside",
                                              "CREATE TABLE `clients`", 1};
const NamedKill kThenKilledAt11_1_0 = {"then killed at 11.1.0", "Upgrade step 11.1.0", 1};
const NamedKill kThenKilledAt12_1_0 = {"then killed at 12.1.0", "Upgrade step 12.1.0", 1};
const NamedKill kThenRunToItsEnd = {"then run to its end", "", 1};

INSTANTIATE_TEST_SUITE_P(
    Moments, ConversionBackup,
    ::testing::Values(ConversionBackupCase{kBackupWithClientsInPlace, kThenKilledAt11_1_0},
                      ConversionBackupCase{kBackupWithClientsInPlace, kThenKilledAt12_1_0},
                      ConversionBackupCase{kBackupWithClientsInPlace, kThenRunToItsEnd},
                      ConversionBackupCase{kBackupWithClientsSetAside, kThenKilledAt11_1_0},
                      ConversionBackupCase{kBackupWithClientsSetAside, kThenKilledAt12_1_0},
                      ConversionBackupCase{kBackupWithClientsSetAside, kThenRunToItsEnd}),
    [](const ::testing::TestParamInfo<ConversionBackupCase>& info) {
        const std::string name = std::string(info.param.backup.name) + " " + info.param.then.name;
        std::string id;
        for (const char c : name)
            id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return id;
    });

// The same backup, taken once 11.0.3 committed the accounts of `clients`, restored twice: after
// the command went on and was killed at 11.1.0, and again after the run on the first restore
// (C1) converted `clients` anew, committed its accounts with its own mark and was killed with
// its rows file on disk (named, or still under its partial name). The run on the second restore
// (C2) never takes C1's rows for the backup's accounts: every run ends with the tables of an
// uninterrupted upgrade, ids and id counters included, on a panel whose `accounts` counter
// stands above its highest id (1000) or just past deleted accounts (6).
class BackupRestoredTwice : public InterruptedUpgrade, public ::testing::WithParamInterface<int> {};

TEST_P(BackupRestoredTwice, EndsAsUninterruptedIdsAndCountersIncluded) {
    const auto prepare = [&] {
        giveClientsPasswords();
        deleteNewestAccounts(GetParam());
    };
    prepare();
    const ProgramRun clean = upgrade("", 1, kUpgradeToTheLast);
    ASSERT_EQ(clean.exitCode, 0) << clean.output;
    const Snapshot expected = snapshot("", false, true);
    const std::string accountsOfNoOwnerExpected = accountsOfNoOwner();

    const NamedKill firstRestoreKills[] = {
        {"C1 killed with its rows file named", "RENAME TABLE `clients` TO", 1},
        {"C1 killed before its rows file is named", "the converted rows are on disk", 1},
    };
    for (const NamedKill& kill : firstRestoreKills) {
        SCOPED_TRACE(kill.name);
        reloadFixture();
        prepare();
        const ProgramRun a = upgrade("RENAME TABLE `clients` TO", 1, kUpgradeToTheLast);
        ASSERT_EQ(a.exitCode, 128 + SIGKILL) << upgradeLog();
        takeBackup();
        const ProgramRun b = upgrade("Upgrade step 11.1.0", 1, kUpgradeToTheLast);
        ASSERT_EQ(b.exitCode, 128 + SIGKILL) << b.output;
        restoreBackup();
        clearUpgradeLog();
        const ProgramRun c1 = upgrade(kill.killAt, kill.count, kUpgradeToTheLast);
        ASSERT_EQ(c1.exitCode, 128 + SIGKILL) << upgradeLog();
        restoreBackup();
        upgradeToTheLastEndsWell();
        expectSameTables(snapshot("", false, true), expected);
        EXPECT_EQ(accountsOfNoOwner(), accountsOfNoOwnerExpected);
        EXPECT_FALSE(fs::exists(progressRecord()));
        EXPECT_EQ(filesIn(productRoot() + "/PrivateTemp"), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(AccountsCounter, BackupRestoredTwice, ::testing::Values(1000, 6),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "next_id_" + std::to_string(info.param);
                         });

// On a panel whose newest rows were deleted before the upgrade (the id counter of `accounts`
// at 1000 with 3 its highest id, every other counter past its highest id too), a run killed as
// 11.0.3 starts, resumed and killed in two later steps that insert rows, then resumed to its
// end, hands out the ids an uninterrupted run hands out: no id below where a counter stood.
TEST_F(InterruptedUpgrade, AResumedRunHandsOutNoIdBelowWhereItsCounterStood) {
    const auto prepare = [&] {
        giveClientsPasswords();
        deleteNewestAccounts(1000);
        for (const Row& table :
             admin().rows("select table_name, auto_increment from information_schema.tables "
                          "where table_schema = database() and auto_increment is not null and "
                          "table_name <> 'accounts'"))
            admin().execute("alter table `" + *table[0] +
                            "` auto_increment = " + std::to_string(std::stoll(*table[1]) + 50));
        admin().execute("insert into Subscriptions (object_id, object_type, locked, synchronized) "
                        "select 100000 + seq, 'domain', 0, 1 from seq_1_to_2000");
    };
    prepare();
    const ProgramRun clean = upgrade("", 1, kUpgradeToTheLast);
    ASSERT_EQ(clean.exitCode, 0) << clean.output;
    const Snapshot expected = snapshot("", false, true);
    // The deleted accounts' ids are never handed out again, also not to the clients' accounts.
    EXPECT_EQ(admin().value("select count(*) from accounts where id between 4 and 999"), "0");

    reloadFixture();
    prepare();
    const NamedKill kills[] = {
        {"as 11.0.3 starts", "Upgrade step 11.0.3", 1},
        {"inside 11.1.0's pool conversion", "INSERT INTO `IisAppPoolDomains`", 1},
        {"inside 11.6.0's installation", "INSERT INTO ServiceInstances (serviceInstallationId",
         1500},
    };
    for (const NamedKill& kill : kills) {
        SCOPED_TRACE(kill.name);
        clearUpgradeLog();
        const ProgramRun killed = upgrade(kill.killAt, kill.count, kUpgradeToTheLast);
        ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << upgradeLog();
    }
    upgradeToTheLastEndsWell();
    expectSameTables(snapshot("", false, true), expected);
    EXPECT_FALSE(fs::exists(progressRecord()));
}

// The database records the steps that have run on it. An upgrade run to its end and then run
// again with the same command changes nothing and says so; killed inside a step, after a step
// before its record, or at the run's last line, the same command ends as an uninterrupted
// upgrade, and a third run changes nothing.
TEST_F(InterruptedUpgrade, AFinishedUpgradeRunAgainChangesNothingAndAKilledOneEndsAsUninterrupted) {
    const ProgramRun first = upgrade("", 1, kUpgradeToTheLast);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const Snapshot expected = snapshot();
    const std::string recorded =
        *admin().value("select val from misc where param = 'upgrade_steps_run'");
    EXPECT_EQ(recorded.rfind("to=12.1.9; from=10.9; at=", 0), 0u) << recorded;
    const auto expectNothingDone = [&](const char* when) {
        SCOPED_TRACE(when);
        clearUpgradeLog();
        const ProgramRun again = upgrade("", 1, kUpgradeToTheLast);
        const std::string log = upgradeLog();
        EXPECT_EQ(again.exitCode, 0) << again.output << log;
        EXPECT_NE(log.find("Warning: The database MySQL://"), std::string::npos) << log;
        EXPECT_NE(log.find(" was already upgraded from 10.9 to 12.1.9 on "), std::string::npos)
            << log;
        EXPECT_EQ(log.find("Upgrade step"), std::string::npos) << log;
        EXPECT_FALSE(std::regex_search(
            log, std::regex("SQL: (INSERT|UPDATE|DELETE|REPLACE|ALTER|CREATE|DROP|RENAME)",
                            std::regex::icase)))
            << log;
        expectSameTables(snapshot(), expected);
        EXPECT_FALSE(fs::exists(progressRecord()));
    };
    expectNothingDone("the same command after a finished upgrade");
    EXPECT_EQ(*admin().value("select val from misc where param = 'upgrade_steps_run'"), recorded);

    const NamedKill kills[] = {
        // 11.5.21 has dropped its two tables and re-creates the next one.
        {"inside 11.5.21 after its drops", "CREATE TABLE `smb_apsPackages`", 1},
        // 12.0.10, the 30th step, has dropped WhpSessions: it runs again from its start.
        {"after 12.0.10's last statement, before its record",
         "SQL: DELETE FROM `misc` WHERE `param` = 'upgrade_steps_run'", 30},
        {"at the run's last line", "DELETE FROM misc WHERE param = 'upgrade_run'", 1},
    };
    for (const auto& kill : kills) {
        SCOPED_TRACE(kill.name);
        reloadFixture();
        clearUpgradeLog();
        const ProgramRun killed = upgrade(kill.killAt, kill.count, kUpgradeToTheLast);
        ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << upgradeLog();
        const std::string log = upgradeToTheLastEndsWell();
        EXPECT_NE(log.find("Warning: resuming the upgrade from 10.9 to 12.1.9 after step "),
                  std::string::npos)
            << log;
        expectSameTables(snapshot(), expected);
        EXPECT_FALSE(fs::exists(progressRecord()));
        expectNothingDone("a third run");
    }
}

// A database that an upgrade has brought to a version is upgraded further from it, whatever
// from-version the command names: only the steps after those it has run run.
TEST_F(InterruptedUpgrade, ARunOnADatabasePastItsFromVersionRunsOnlyTheStepsLeft) {
    const ProgramRun whole = upgrade("", 1, kUpgradeToTheLast);
    ASSERT_EQ(whole.exitCode, 0) << whole.output;
    const Snapshot expected = snapshot();
    reloadFixture();
    const ProgramRun part = upgrade();
    ASSERT_EQ(part.exitCode, 0) << part.output;
    clearUpgradeLog();
    const ProgramRun rest = upgrade("", 1, kUpgradeToTheLast);
    const std::string log = upgradeLog();
    EXPECT_EQ(rest.exitCode, 0) << rest.output << log;
    EXPECT_NE(log.find("has run the upgrade steps up to 11.1.12 (from 10.9, the last on "),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Upgrade step 11.1.12"), std::string::npos) << log;
    EXPECT_NE(log.find("Upgrade step 11.1.13"), std::string::npos) << log;
    EXPECT_EQ(log.find(" Error: "), std::string::npos) << log;
    expectSameTables(snapshot(), expected);
}

// What the database carries decides whether a run resumes, never how it is reached: the run
// killed on 127.0.0.1 is resumed on localhost (through the server's socket).
TEST_F(InterruptedUpgrade, AnInterruptedRunIsResumedOnItsDatabaseReachedByAnotherName) {
    const ProgramRun clean = upgrade();
    ASSERT_EQ(clean.exitCode, 0) << clean.output;
    const Snapshot expected = snapshot();
    reloadFixture();
    const ProgramRun killed = upgrade("Upgrade step 11.0.4", 1);
    ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << upgradeLog();
    clearUpgradeLog();
    ProgramRun resumed;
    {
        ScopedEnv host("TOVIX_DB_HOST", "localhost");
        ScopedEnv socket("TOVIX_DB_SOCK", server().socket);
        resumed = upgrade();
    }
    const std::string log = upgradeLog();
    EXPECT_EQ(resumed.exitCode, 0) << resumed.output << log;
    EXPECT_TRUE(std::regex_search(
        log, std::regex("Warning: resuming the upgrade from 10\\.9 to 11\\.1\\.12 after step "
                        "11\\.0\\.3 \\(recorded on MySQL://127\\.0\\.0\\.1:\\d+/" +
                        databaseName() + ", reached now as MySQL://localhost:\\d+/" +
                        databaseName() + "\\)")))
        << log;
    EXPECT_EQ(log.find(" Error: "), std::string::npos) << log;
    expectSameTables(snapshot(), expected);
    EXPECT_FALSE(fs::exists(progressRecord()));
}

// A panel that has grown, as 11.0.3 meets it: thousands of clients, each with a password that
// the step moves into an account of its own.
class FailedStep : public InterruptedUpgrade {
protected:
    void SetUp() override {
        InterruptedUpgrade::SetUp();
        addClients();
    }
    void addClients() {
        admin().execute("alter table clients drop column account_id, "
                        "add column passwd text character set utf8mb4 after login");
        admin().execute("update clients set passwd = concat('pw ', id)");
        admin().execute("insert into clients (parent_id, type, login, passwd, pname, cname, email, "
                        "phone, address, status, cr_date) select 1, 'client', concat('c', seq), "
                        "concat('pw ', seq + 5), concat('Client ', seq), 'Company', concat('c', "
                        "seq, '@example.com'), '', 'Street 1', 0, '2012-01-01' from "
                        "seq_1_to_5000");
    }
    // Each client's login with the password of the account it names.
    std::vector<Row> clientPasswords() {
        return admin().rows("select c.login, a.password from clients c join accounts a on a.id = "
                            "c.account_id order by 1");
    }
    // Accounts that no row names.
    std::string unnamedAccounts() {
        return *admin().value(
            "select count(*) from accounts where id not in (select account_id from clients "
            "where account_id is not null union select account_id from admin_aliases where "
            "account_id is not null union select account_id from db_users where account_id is "
            "not null)");
    }
};

// A tmpfs of its size mounted on the folder while it exists (root only).
class SmallFolder {
public:
    SmallFolder(std::string folder, const char* size) : folder_(std::move(folder)) {
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0,
                           (std::string("mode=0700,size=") + size).c_str()) == 0;
    }
    ~SmallFolder() { unmount(); }
    bool mounted() const { return mounted_; }
    void unmount() {
        if (mounted_)
            ::umount(folder_.c_str());
        mounted_ = false;
    }

private:
    std::string folder_;
    bool mounted_ = false;
};

// A step that fails for a passing cause (the private temporary folder too small for the rows of
// 11.0.3's conversion of `clients`, an account the server refuses) ends the run after its own
// blocks: one closing Error names it, no later step runs, and the failed conversion leaves no
// account behind. Once the cause is gone the same command resumes at that step and ends as an
// uninterrupted upgrade (the accounts' ids aside), with no account that nothing names.
TEST_F(FailedStep, IsFinishedByTheSameCommandOnceItsCauseIsGone) {
    const ProgramRun clean = upgrade();
    ASSERT_EQ(clean.exitCode, 0) << clean.output;
    const Snapshot expected = snapshot("", true);
    const std::vector<Row> expectedPasswords = clientPasswords();
    ASSERT_GT(expectedPasswords.size(), 5000u);
    const std::string expectedUnnamed = unnamedAccounts();

    const std::string privateTemp = productRoot() + "/PrivateTemp";
    std::unique_ptr<SmallFolder> small;
    const struct {
        const char* name;
        std::function<bool()> make; // false: cannot be made here
        std::function<void()> remove;
    } causes[] = {
        {"the private temporary folder too small",
         [&] {
             fs::create_directories(privateTemp);
             small = std::make_unique<SmallFolder>(privateTemp, "256k");
             return small->mounted();
         },
         [&] { small.reset(); }},
        {"an account the server refuses",
         [&] {
             admin().execute("create trigger refuse_account before insert on accounts for each "
                             "row if new.password = 'pw 2500' then signal sqlstate '45000' set "
                             "message_text = 'account refused'; end if");
             return true;
         },
         [&] { admin().execute("drop trigger refuse_account"); }},
    };
    for (const auto& cause : causes) {
        SCOPED_TRACE(cause.name);
        reloadFixture();
        addClients();
        clearUpgradeLog();
        if (!cause.make()) {
            std::cerr << "skipped: " << cause.name << " (needs root)\n";
            continue;
        }
        const ProgramRun failed = upgrade();
        const std::string failedLog = upgradeLog();
        EXPECT_EQ(failed.exitCode, 1) << failed.output << failedLog;
        EXPECT_NE(failed.output.find("Upgrade step 11.0.3 failed (its cause is in the Errors "
                                     "above), and no later step has run: once the cause is gone, "
                                     "run this command again; it resumes the upgrade at step "
                                     "11.0.3"),
                  std::string::npos)
            << failed.output;
        EXPECT_NE(failedLog.find("Info: Upgrade step 11.0.3"), std::string::npos) << failedLog;
        EXPECT_EQ(failedLog.find("Upgrade step 11.0.4"), std::string::npos) << failedLog;
        EXPECT_EQ(admin().value("select count(*) from accounts where password like 'pw %'"), "0");
        EXPECT_EQ(admin().rows("show tables like '%\\_\\_old'"), std::vector<Row>{});
        cause.remove();

        clearUpgradeLog();
        const ProgramRun resumed = upgrade();
        const std::string log = upgradeLog();
        EXPECT_EQ(resumed.exitCode, 0) << resumed.output << log;
        EXPECT_NE(log.find("Warning: resuming the upgrade from 10.9 to 11.1.12 after step 11.0.2"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find(" Error: "), std::string::npos) << log;
        expectSameTables(snapshot("", true), expected);
        EXPECT_EQ(clientPasswords(), expectedPasswords);
        EXPECT_EQ(unnamedAccounts(), expectedUnnamed);
        EXPECT_FALSE(fs::exists(progressRecord()));
        EXPECT_EQ(filesIn(privateTemp), std::vector<std::string>{});
    }
}

// The program running as a process, its output read as it comes (a full pipe would stop it).
struct RunningProgram {
    explicit RunningProgram(const std::vector<std::string>& arguments) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        pid = startProgram(SCHEMALIFT_PATH, arguments, pipeFds[1]);
        const int spawnError = errno;
        ::close(pipeFds[1]);
        result = std::async(std::launch::async, [pid = pid, fd = pipeFds[0], spawnError] {
            return finishProgram(pid, fd, spawnError);
        });
    }
    // A test that stops early ends the program, which may be waiting for the test.
    ~RunningProgram() {
        if (result.valid())
            ::kill(pid, SIGKILL);
    }
    pid_t pid = -1;
    std::future<ProgramRun> result;
};

// A transaction of the test that has read the table: a statement that drops or renames it waits
// until the transaction ends, and so does the upgrade that sends it, in the middle of its run.
class TableHeld {
public:
    TableHeld(const std::string& database, const std::string& table) : connection_(database) {
        connection_.execute("START TRANSACTION");
        connection_.rows("SELECT * FROM `" + table + "` LIMIT 1");
    }
    void release() { connection_.execute("COMMIT"); }

private:
    AdminConnection connection_;
};

class RunAlone : public InterruptedUpgrade {
protected:
    void SetUp() override {
        InterruptedUpgrade::SetUp();
        addCounterTable();
    }
    // The id counter table every panel database has (the fixture has none).
    void addCounterTable() {
        admin().execute("CREATE TABLE ms_jet_counter (id int(10) unsigned auto_increment "
                        "PRIMARY KEY, val int(10))");
    }

    // The held upgrade waits in the first table re-creation, which has written the table's
    // rows file and set the table aside, as it builds the new table and the counter table.
    static constexpr const char* kHeldTable = "ms_jet_counter";
    static constexpr const char* kHeldAt = "DROP TABLE IF EXISTS `ms_jet_counter`";

    RunningProgram startUpgrade() {
        ScopedEnv tmp("TMP", systemTemp_.path());
        return RunningProgram(kUpgrade);
    }

    // A run that should be refused at once; one that goes on is ended (exit 128 + SIGKILL).
    static ProgramRun runRefused(const std::vector<std::string>& arguments) {
        RunningProgram run(arguments);
        if (run.result.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            ::kill(run.pid, SIGKILL);
        return run.result.get();
    }

    // The test's statements of the held kind on the server (other tests share it), in the state.
    long serverStatementsLike(const std::string& state) {
        return std::stol(
            *admin().value("SELECT COUNT(*) FROM information_schema.processlist WHERE db = "
                           "DATABASE() AND info LIKE '" +
                           std::string(kHeldAt) + "%'" + state));
    }
    void waitUntilHeld() {
        for (int i = 0; i < 600 && serverStatementsLike(" AND state = 'Waiting for table "
                                                        "metadata lock'") == 0;
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(serverStatementsLike(""), 1) << upgradeLog();
    }

    // Every file under the folder with what it holds.
    static std::map<std::string, std::string> filesWithText(const std::string& folder) {
        std::map<std::string, std::string> found;
        for (const std::string& file : filesIn(folder)) {
            std::ifstream in(file, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            found[file] = text.str();
        }
        return found;
    }

    static long occurrences(const std::string& text, const std::string& part) {
        long count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

    Snapshot cleanUpgradeResult() {
        const ProgramRun clean = upgrade();
        EXPECT_EQ(clean.exitCode, 0) << clean.output;
        const Snapshot result = snapshot();
        reloadFixture();
        addCounterTable();
        clearUpgradeLog();
        return result;
    }
};

// While an upgrade runs, the same command, a switch, an export, an import and the upgrade
// history are each refused at once, naming the running upgrade, and change nothing: not the
// progress record, not the table set aside, not the rows files, not a row. The same upgrade from
// another product root is refused by the database server's lock. The running upgrade then ends
// as if it had run alone.
TEST_F(RunAlone, ASecondRunWhileAnUpgradeRunsIsRefusedAndChangesNothing) {
    const Snapshot expected = cleanUpgradeResult();
    TableHeld held(databaseName(), kHeldTable);
    RunningProgram first = startUpgrade();
    ASSERT_NO_FATAL_FAILURE(waitUntilHeld());
    ASSERT_FALSE(admin().rows("show tables like '%\\_\\_old'").empty());
    const auto tempFiles = filesWithText(productRoot() + "/PrivateTemp");
    ASSERT_FALSE(tempFiles.empty());
    const auto logFiles = filesWithText(productRoot() + "/admin/logs");
    ASSERT_TRUE(logFiles.count(progressRecord()));
    // The counter table waits for the upgrade, which waits for the test.
    const Snapshot during = snapshot(kHeldTable);
    const std::string logDuring = upgradeLog();

    const std::string dataFile = productRoot() + "/data.xml";
    std::ofstream(dataFile)
        << R"(<tovixdb version="7.6"><table name="misc"><row>)"
           R"(<field name="param" value="second run"/></row></table></tovixdb>)";
    const std::string exportFile = productRoot() + "/export.xml";
    const std::string target = databaseName() + "_moved";
    const std::string refusal = ") is upgrading " + databaseName() +
                                "; wait for it to end, or end it, then run this command again";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
    } seconds[] = {
        {"the same upgrade", kUpgrade},
        {"a switch",
         {"--switch-tovix-database", "--host=" + server().host,
          "--port=" + std::to_string(server().port), "--db=" + target, "--login=" + server().login,
          "--password=" + server().password}},
        {"an export", {"--export", "--data-file=" + exportFile}},
        {"an import", {"--import", "--data-file=" + dataFile}},
        {"the upgrade history", {"--save-upgrade-history", "--version=12.1.9"}},
    };
    for (const auto& second : seconds) {
        SCOPED_TRACE(second.name);
        const ProgramRun refused = runRefused(second.arguments);
        EXPECT_EQ(refused.exitCode, 1) << refused.output;
        EXPECT_NE(refused.output.find("Another schemalift run (process " +
                                      std::to_string(first.pid) + ", started "),
                  std::string::npos)
            << refused.output;
        EXPECT_NE(refused.output.find(refusal), std::string::npos) << refused.output;
    }
    {
        SCOPED_TRACE("the same upgrade from another product root");
        const ScopedTempDir otherRoot;
        fs::create_directories(otherRoot.path() + "/admin/logs");
        ScopedRegistry otherRegistry(
            installationRegistryText() +
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n"
            "\"PRODUCT_ROOT_D\"=\"" +
            otherRoot.path() + "\"\n");
        const ProgramRun refused = runRefused(kUpgrade);
        EXPECT_EQ(refused.exitCode, 1) << refused.output;
        EXPECT_TRUE(std::regex_search(
            refused.output,
            std::regex("Another schemalift run \\(server connection \\d+\\) is working on " +
                       databaseName() +
                       "; wait for it to end, or end it, then run this command again")))
            << refused.output;
        EXPECT_FALSE(fs::exists(otherRoot.path() + "/admin/logs/schemalift-progress"));
    }

    // The refused runs logged one Error each and sent no statement.
    const std::string refusedLog = upgradeLog().substr(logDuring.size());
    EXPECT_EQ(occurrences(refusedLog, " Error: "), 5) << refusedLog;
    EXPECT_EQ(occurrences(refusedLog, " Error: Another schemalift run (process "), 5);
    EXPECT_EQ(refusedLog.find("SQL: "), std::string::npos) << refusedLog;
    EXPECT_EQ(refusedLog.find("MySQLDatabaseProvider"), std::string::npos) << refusedLog;
    EXPECT_FALSE(fs::exists(exportFile));
    EXPECT_TRUE(admin().rows("show databases like '" + target + "'").empty());
    EXPECT_EQ(filesWithText(productRoot() + "/PrivateTemp"), tempFiles);
    EXPECT_EQ(filesWithText(productRoot() + "/admin/logs")[progressRecord()],
              logFiles.at(progressRecord()));
    expectSameTables(snapshot(kHeldTable), during);

    held.release();
    const ProgramRun result = first.result.get();
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(upgradeLog().find(" Error: ", logDuring.size() + refusedLog.size()),
              std::string::npos);
    expectSameTables(snapshot(), expected);
    EXPECT_FALSE(fs::exists(progressRecord()));
}

// Ending the running upgrade, as the refusal suggests, gives its locks back: the next run takes
// them and finishes the upgrade.
TEST_F(RunAlone, ARunAfterTheRunningUpgradeWasKilledTakesTheLocksAndResumes) {
    const Snapshot expected = cleanUpgradeResult();
    {
        TableHeld held(databaseName(), kHeldTable);
        RunningProgram first = startUpgrade();
        ASSERT_NO_FATAL_FAILURE(waitUntilHeld());
        ::kill(first.pid, SIGKILL);
        EXPECT_EQ(first.result.get().exitCode, 128 + SIGKILL);
        held.release();
    }
    // The statement the killed run had sent still runs on the server.
    for (int i = 0; i < 600 && serverStatementsLike("") != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    clearUpgradeLog();
    const ProgramRun resumed = upgrade();
    const std::string log = upgradeLog();
    EXPECT_EQ(resumed.exitCode, 0) << resumed.output;
    // The killed run was in its first step: the table it had set aside is put back.
    EXPECT_TRUE(std::regex_search(log, std::regex("Warning: Table `\\w+` stands aside as ")))
        << log;
    EXPECT_EQ(log.find(" Error: "), std::string::npos) << log;
    expectSameTables(snapshot(), expected);
    EXPECT_FALSE(fs::exists(progressRecord()));
}

// The server lock goes with its connection (a server restart, a KILL, a network cut). Before its
// next step the run takes it again when it is free, and stops with an Error when another run
// has taken it meanwhile; that run over, the same command resumes it.
TEST_F(RunAlone, ARunWhoseServerLockWentWithItsConnectionTakesItAgainOrStopsBeforeItsNextStep) {
    const Snapshot expected = cleanUpgradeResult();
    const std::string lockName = cstr(advisoryLockName(wstr(databaseName(), CP_UTF8)), CP_UTF8);
    for (const bool takenByAnother : {false, true}) {
        SCOPED_TRACE(takenByAnother ? "taken by another run" : "free");
        auto other = std::make_unique<AdminConnection>(databaseName());
        ProgramRun run;
        {
            TableHeld held(databaseName(), kHeldTable);
            RunningProgram first = startUpgrade();
            ASSERT_NO_FATAL_FAILURE(waitUntilHeld());
            const std::string holder = *admin().value("SELECT IS_USED_LOCK('" + lockName + "')");
            admin().execute("KILL " + holder);
            if (takenByAnother) {
                for (int i = 0;
                     i < 100 && other->value("SELECT GET_LOCK('" + lockName + "', 0)") != "1"; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            held.release();
            run = first.result.get();
        }
        const std::string log = upgradeLog();
        if (!takenByAnother) {
            EXPECT_EQ(run.exitCode, 0) << run.output << log;
            EXPECT_NE(log.find("Warning: The database server's lock of " + databaseName() +
                               " went with its connection; this run has taken it again and "
                               "goes on"),
                      std::string::npos)
                << log;
            EXPECT_EQ(log.find(" Error: "), std::string::npos) << log;
            expectSameTables(snapshot(), expected);
            reloadFixture();
            addCounterTable();
            clearUpgradeLog();
            continue;
        }
        EXPECT_EQ(run.exitCode, 1) << run.output << log;
        const std::string otherId = *other->value("SELECT CONNECTION_ID()");
        EXPECT_NE(run.output.find("The database server's lock of " + databaseName() +
                                  " went with its connection, and another schemalift run "
                                  "(server connection " +
                                  otherId + ") holds it now: this run stops before its next step"),
                  std::string::npos)
            << run.output;
        // The step that was under way ended; no other began.
        EXPECT_EQ(occurrences(log, "Info: Upgrade step "), 1) << log;
        EXPECT_TRUE(fs::exists(progressRecord()));

        other.reset(); // the other run ends
        clearUpgradeLog();
        const ProgramRun resumed = upgrade();
        const std::string resumedLog = upgradeLog();
        EXPECT_EQ(resumed.exitCode, 0) << resumed.output << resumedLog;
        EXPECT_NE(resumedLog.find("Warning: resuming the upgrade from 10.9 to 11.1.12 after step "),
                  std::string::npos)
            << resumedLog;
        expectSameTables(snapshot(), expected);
        EXPECT_FALSE(fs::exists(progressRecord()));
    }
}

} // namespace
} // namespace tovix::test
