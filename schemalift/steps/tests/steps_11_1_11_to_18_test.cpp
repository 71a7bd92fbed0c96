// Steps 11.1.11 to 11.1.18 on the panel database.
#include "steps_11_1_fixture.h"

#include "runtime/os_version.h"
#include "schemalift/steps/steps_11_1.h"

#include <gtest/gtest.h>

namespace tovix::test {
namespace {

TEST_F(Steps11_1Test, Step11_1_11EmptiesTheTaskTablesAndGivesDatabaseUsersTheirOwners) {
    admin().executeScript(R"sql(
INSERT INTO data_bases VALUES (2, 'blog', 'mysql', 2, 7);
INSERT INTO db_users VALUES (2, 'blog''s \\user', 3, 2), (3, 'orphan', 3, 99);
)sql");
    // Runs the step under test on the database that SetUp and the script above prepared.
    UpdateDatabaseOver_11_1_11();
    EXPECT_EQ(errors(), std::vector<std::wstring>{});
    // The statements this run logged are checked against the record kept under this name.
    expectStatements("step_11_1_11.sql");
    // Both task tables end empty, whatever the pre-upgrade database held in them.
    EXPECT_TRUE(rows("select * from longtasks").empty());
    EXPECT_TRUE(rows("select * from longtaskparams").empty());
    // A user without its database keeps the defaults of the new columns.
    EXPECT_EQ(rows("select * from db_users order by id"),
              (std::vector<Row>{{"1", "shop_user", "2", "1", "1", "1"},
                                {"2", "blog's \\user", "3", "2", "2", "7"},
                                {"3", "orphan", "3", "99", "0", "0"}}));
}

TEST_F(Steps11_1Test, Step11_1_12KeepsEveryRowOfItsSixTables) {
    // Emoji where 11.0.3 and 11.0.4 made the columns utf8mb4.
    admin().executeScript(R"sql(
ALTER TABLE clients MODIFY cname varchar(255) CHARACTER SET utf8mb4,
  MODIFY address text CHARACTER SET utf8mb4;
ALTER TABLE secret_keys MODIFY description text CHARACTER SET utf8mb4;
UPDATE clients SET cname = 'Shop 🛒 & Co', address = 'Straße 5 🏠' WHERE id = 3;
UPDATE secret_keys SET description = 'API 🔑 key' WHERE key_id = 1;
)sql");
    // The six tables whose rows the step must carry over. The loop below builds one column list
    // and one snapshot for each of them.
    const char* const tables[] = {"secret_keys", "smb_roleGeneralPermissions",
                                  "smb_users",   "clients",
                                  "domains",     "smb_roles"};
    // Each table's columns as they were: the new definitions only add columns.
    std::map<std::string, std::string> columns;
    // The rows of each table before the step, read through that table's own column list.
    std::map<std::string, std::vector<Row>> before;
    for (const char* table : tables) {
        // Joins the column names in ordinal order into a backtick-quoted list. For columns id and
        // name the list is `id`, `name`: the first name gets no leading comma.
        for (const Row& column :
             rows(std::string("select column_name from information_schema.columns where "
                              "table_schema = database() and table_name = '") +
                  table + "' order by ordinal_position"))
            columns[table] += (columns[table].empty() ? "`" : ", `") + *column[0] + "`";
        // Selects only the columns the table had before the step, sorted by the first of them.
        // Columns the step adds therefore do not change the comparison.
        before[table] = rows("select " + columns[table] + " from " + table + " order by 1");
    }
    // The step runs only after every snapshot has been taken.
    UpdateDatabaseOver_11_1_12();
    EXPECT_EQ(errors(), std::vector<std::wstring>{});
    // Reads each table again with the same column list and order. The streamed table name says
    // which table differed.
    for (const char* table : tables)
        EXPECT_EQ(rows("select " + columns[table] + " from " + table + " order by 1"),
                  before[table])
            << table;
}

// Fixture for step 11.1.13. It prepares both the source table of the mail settings and a target
// table that already holds stale rows.
class Step11_1_13Test : public Steps11_1Test {
protected:
    void SetUp() override {
        // The parent setup runs first, so the schema files and the pre-upgrade database are in
        // place before the extra rows go in.
        Steps11_1Test::SetUp();
        // As 11.1.0 left it: the mail settings per node, with a hostile value. A table
        // ServiceNodeConfiguration left from before, already in the new form, holds stale rows,
        // one of them a mail setting.
        admin().executeScript(R"sql(
ALTER TABLE MailServerProperties MODIFY value text CHARACTER SET utf8mb4;
INSERT INTO MailServerProperties VALUES (1, 'spf_exp', 'it''s \\ <b>&</b> 🎉\n'),
  (1, 'spf_rule', NULL), (2, 'relay', 'open');
INSERT INTO ServiceNodeConfiguration VALUES (1, 'mailServer', 'relay', 'stale'),
  (1, 'mail', 'relay', 'closed'), (1, 'webServer', 'defaultPage', '<html>&nbsp;</html>'),
  (3, 'mailServer', 'spf_exp', 'old');
)sql");
    }
    // Sorted by node, section and name, so the comparisons below do not depend on the order the
    // rows were inserted.
    std::vector<Row> configuration() {
        return rows("select * from ServiceNodeConfiguration order by serviceNodeId, section, name");
    }
};

TEST_F(Step11_1_13Test, MovesTheMailSettingsIntoANewTableAndASecondRunLosesNothing) {
    // The first run moves the settings of MailServerProperties into ServiceNodeConfiguration.
    UpdateDatabaseOver_11_1_13();
    EXPECT_EQ(errors(), std::vector<std::wstring>{});
    expectStatements("step_11_1_13.sql");
    // The first run created the table anew: nothing stale is left beside the moved settings.
    const std::vector<Row> moved = {
        {"1", "mailServer", "relay", "auth"},
        {"1", "mailServer", "signature", "Regards,\n<b>Team</b> & \"friends\""},
        {"1", "mailServer", "spf_exp", "it's \\ <b>&</b> \xF0\x9F\x8E\x89\n"},
        {"1", "mailServer", "spf_rule", ""},
        {"2", "mailServer", "relay", "open"},
    };
    // The NULL of spf_rule arrives as an empty string. The stale rows from SetUp are all gone,
    // including the one for node 3 and the rows of the unrelated sections mail and webServer.
    EXPECT_EQ(configuration(), moved);
    // The source tables are dropped and ServiceNodeEnvironment is created.
    EXPECT_FALSE(tableExists("MailServerProperties"));
    EXPECT_FALSE(tableExists("ServiceNodeProperties"));
    EXPECT_TRUE(tableExists("ServiceNodeEnvironment"));

    // Again, now without MailServerProperties and ServiceNodeProperties: nothing to move, and
    // the table keeps what the first run moved into it.
    log->clear();
    UpdateDatabaseOver_11_1_13();
    EXPECT_EQ(errors(), std::vector<std::wstring>{});
    // The rows match the first run's result exactly: nothing is lost or duplicated.
    EXPECT_EQ(configuration(), moved);
}

TEST_F(Steps11_1Test, Step11_1_14MovesDomainButtonsToTheirClient) {
    // Adds button 3 at level 8 naming domain 2, and button 4 at level 8 naming domain 99. Buttons
    // 1 and 2 come from the pre-upgrade database and keep their levels.
    addDomainButtons();
    UpdateDatabaseOver_11_1_14();
    EXPECT_EQ(errors(), std::vector<std::wstring>{});
    expectStatements("step_11_1_14.sql");
    // Button 3 names mueller's domain (client 3); button 4 names no domain and stays.
    EXPECT_EQ(
        rows("select id, level, level_id from custom_buttons order by id"),
        (std::vector<Row>{{"1", "0", "0"}, {"2", "1", "3"}, {"3", "4", "3"}, {"4", "8", "99"}}));
}

// Answers the Windows version the step asks for.
class FixedVersion : public OsVersion::Source {
public:
    // Holds the version that getVersion reports.
    FixedVersion(DWORD major, DWORD minor) : major_(major), minor_(minor) {}
    // Fills only the major and minor numbers, the build number and the product type. The build and
    // product type stay fixed, so the cases differ only in major and minor.
    BOOL getVersion(OSVERSIONINFOEXW* info) override {
        info->dwMajorVersion = major_;
        info->dwMinorVersion = minor_;
        info->dwBuildNumber = 7601;
        info->wProductType = VER_NT_SERVER;
        return TRUE;
    }
    // Answers FALSE whatever it is asked.
    BOOL verifyVersion(OSVERSIONINFOEXW*, DWORD, DWORDLONG) override { return FALSE; }

private:
    DWORD major_, minor_;
};

TEST_F(Steps11_1Test, Step11_1_17TurnsSniOffFromWindows8On) {
    // The rows are sorted by their first three columns, which are the node, the section and the
    // name.
    const std::string sni = "select * from ServiceNodeConfiguration order by 1, 2, 3";
    // Two nodes start with SNI not disabled. The expectation below lets the step change only node
    // 1's row.
    admin().execute("insert into ServiceNodeConfiguration values (1, 'webServer', "
                    "'sniDisabled', 'false'), (2, 'webServer', 'sniDisabled', 'false')");
    // The table before any case runs. Each case derives its expected rows from this snapshot.
    const auto before = rows(sni);
    struct Case {
        DWORD major, minor;
        bool disables;
    } cases[] = {{6, 1, false}, {5, 2, false}, {6, 2, true}, {10, 0, true}};
    for (const Case& c : cases) {
        FixedVersion version(c.major, c.minor);
        // Each case installs a new OsVersion built from its own FixedVersion before the step runs.
        OsVersion::replaceInstance(std::make_unique<OsVersion>(version));
        // A case that disabled SNI leaves true behind. Resetting the value makes each case start
        // from the same rows as the snapshot.
        admin().execute("update ServiceNodeConfiguration set value = 'false' where name = "
                        "'sniDisabled'");
        // Clearing the log makes the error check at the end of the loop cover only this case.
        log->clear();
        UpdateDatabaseOver_11_1_17();
        UpdateDatabaseOver_11_1_17(); // twice: still one row
        auto expected = before;
        // Only node 1's sniDisabled row turns true; node 2 keeps false. In each row, column 0 is
        // the node, column 2 the name and column 3 the value.
        if (c.disables)
            for (auto& row : expected)
                if (row[0] == "1" && row[2] == "sniDisabled")
                    row[3] = "true";
        // The failure message names the case, for example 6.2.
        EXPECT_EQ(rows(sni), expected) << c.major << "." << c.minor;
        EXPECT_EQ(errors(), std::vector<std::wstring>{});
    }
    // Takes the fixed version out before the last run below.
    OsVersion::replaceInstance(nullptr);

    // With both rows gone, the step has to add node 1's row rather than update it.
    admin().execute("delete from ServiceNodeConfiguration where name = 'sniDisabled'");
    UpdateDatabaseOver_11_1_17(); // the platform's own answer: a current version
    EXPECT_EQ(admin().value("select value from ServiceNodeConfiguration where serviceNodeId = 1 "
                            "and name = 'sniDisabled'"),
              "true");
}

TEST_F(Steps11_1Test, Step11_1_18KeepsTheRowsOfForwardingAndDomainAliases) {
    UpdateDatabaseOver_11_1_18();
    EXPECT_EQ(errors(), std::vector<std::wstring>{});
    // The URL holds an ampersand, single quotes and a line break, and must come back exactly as
    // stored.
    EXPECT_EQ(rows("select * from forwarding"),
              (std::vector<Row>{{"3", "http://example.com/?a=1&b='2'\n", "302"}}));
    // A NULL cell is std::nullopt, so a NULL displayName is not confused with an empty one.
    EXPECT_EQ(rows("select id, name, displayName, dom_id, status from domain_aliases"),
              (std::vector<Row>{{"1", "example.net", std::nullopt, "1", "0"}}));
}

} // namespace
} // namespace tovix::test
