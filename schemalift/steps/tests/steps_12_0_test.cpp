// The 12.0 steps on the pre-upgrade panel database brought to the state they meet.
#include "step_test.h"

#include "database/ado/fake_connection.h"
#include "schemalift/steps/steps_12_0.h"
#include "tests/support/program_run.h"
#include "tests/support/raised_message.h"

#include <regex>

namespace tovix::test {
namespace {

using Rows = std::vector<Row>;
using Texts = std::vector<std::wstring>;

// The database as the 11.x steps leave it: the tables they change before the 12.0 steps
// re-create them with their rows, and settings the 12.0 steps overwrite.
const char* const kTablesAt11_6_4 = R"(
INSERT INTO misc VALUES ('grant_alter_database', 'false');
INSERT INTO ServiceNodeConfiguration VALUES
  (1, 'mail', 'relay', 'closed'), (1, 'webServer', 'defaultPage', '<html>&nbsp;</html>'),
  (1, 'mailServer', 'outgoing_messages_mbox_limit', '25'),
  (1, 'mailServer', 'outgoing_messages_filter_enabled', 'true');
CREATE TABLE IF NOT EXISTS SessionContexts (
  id int(10) unsigned NOT NULL AUTO_INCREMENT, sessionId varchar(33) NOT NULL,
  PRIMARY KEY (id)) ENGINE=InnoDB DEFAULT CHARSET=utf8;
INSERT INTO SessionContexts (sessionId) VALUES ('a1b2c3d4e5f60718293a4b5c6d7e8f90');
ALTER TABLE IisAppPools DROP COLUMN name,
  ADD COLUMN ownerType varchar(16) NOT NULL DEFAULT 'client' AFTER id,
  MODIFY ownerId int(10) unsigned NOT NULL,
  ADD COLUMN identity varchar(20) NOT NULL,
  ADD COLUMN serviceNodeId int(10) unsigned NOT NULL DEFAULT 1,
  ADD COLUMN maxWorkerProcesses int(10) unsigned NOT NULL DEFAULT 1;
UPDATE IisAppPools SET ownerId = 1, identity = 'NetworkService';
INSERT INTO IisAppPools VALUES (2, 'client', 3, 'O''Brien\\pool', 1, 4);
ALTER TABLE custom_buttons ADD COLUMN place varchar(32) NOT NULL DEFAULT 'navigation' AFTER options,
  ADD COLUMN conhelp text CHARACTER SET utf8mb4, ADD COLUMN file varchar(255);
UPDATE custom_buttons SET conhelp = 'Hilfe 🎉 "here" & <there>' WHERE id = 1;
ALTER TABLE db_users ADD COLUMN dom_id int(10) unsigned NOT NULL DEFAULT 0,
  ADD COLUMN db_server_id int(10) unsigned NOT NULL DEFAULT 0;
INSERT INTO db_users VALUES (2, 'o''neil\\db', 3, 1, 1, 1);
)";

class Steps12_0 : public StepTest {
protected:
    void SetUp() override {
        StepTest::SetUp();
        // Brings the database to the state the 12.0 steps meet: settings they overwrite, and
        // tables they re-create seeded with quotes, backslashes, markup and emoji. A re-creation
        // that loses or re-escapes a value then fails a comparison.
        admin().executeScript(kTablesAt11_6_4);
    }

    // Runs the step again: the tables keep what the first run left, and only the expected
    // failures are logged.
    void runAgain(void (*step)(), const std::vector<std::string>& tables,
                  const Texts& expectedErrorPlaces = {}) {
        // The snapshot is taken before the log is cleared and the step runs, so the comparison
        // covers only what the second run changed.
        const auto first = snapshot(tables);
        log->clear();
        step();
        EXPECT_EQ(snapshot(tables), first) << "the second run changed the tables";
        expectErrorsAt(expectedErrorPlaces);
    }

    // One Error per place, in order, each ending with its block's place.
    void expectErrorsAt(const Texts& places) {
        const auto logged = errors();
        // ASSERT stops on a count mismatch before logged[i] is indexed. The first logged error is
        // printed to show what did fail.
        ASSERT_EQ(logged.size(), places.size()) << (logged.empty() ? "" : cstr(logged[0], CP_UTF8));
        // Each error must contain a newline, three spaces, "at " and the place, e.g. "Update table
        // IisAppPools(UpdateDatabaseOver_12_0_7 line ". The line number that follows is not
        // checked, which is why places end at "line ".
        for (size_t i = 0; i < places.size(); ++i)
            EXPECT_NE(logged[i].find(L"\n   at " + places[i]), std::wstring::npos)
                << cstr(logged[i], CP_UTF8);
    }

    // Writes the product's schema file into the product root without one table's element.
    void removeFromSchema(const std::string& file, const std::string& table) {
        // The schema is read from the source product directory but written under productRoot().
        // The source file stays whole and only the test's copy lacks the table.
        std::ifstream in(std::string(TOVIX_PRODUCT_DIR "/admin/db/") + file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // The match runs non-greedily from the table's opening element, with its leading space, to
        // the first closing tag and its newline. Only that one table's element is cut.
        const std::regex element(" <table name=\"" + table + "\">[\\s\\S]*?</table>\n");
        const std::string without = std::regex_replace(text.str(), element, "");
        // An unchanged text means nothing matched. Failing here stops a test from passing while
        // the table is still defined.
        ASSERT_NE(without, text.str()) << table << " is not in " << file;
        std::ofstream(productRoot() + "/admin/db/" + file, std::ios::binary) << without;
    }

    // The management service names another database provider.
    void useProvider(const std::wstring& name) {
        // Restarts the service with its current settings plus the product root and provider name.
        // The database password is passed as a separate value.
        auto settings = serviceSettings();
        settings[L"PRODUCT_ROOT_D"] = w(productRoot());
        settings[L"TOVIX_DATABASE_PROVIDER_NAME"] = name;
        restartService(settings, {{L"pwd", w(mariaDbServer().password)}});
    }

    // Returns the column names in ordinal order joined by commas, e.g.
    // "id,type,sessionId,data,lastAccess", or an empty string when the table does not exist.
    std::string columnsOf(const std::string& table) {
        std::string names;
        for (const auto& row :
             admin().rows("select column_name from information_schema.columns where table_schema = "
                          "database() and table_name = '" +
                          table + "' order by ordinal_position"))
            names += (names.empty() ? "" : ",") + *row.at(0);
        return names;
    }
    // The count from information_schema is "1" only when the table exists in the current database.
    bool tableExists(const std::string& table) {
        return admin().value("select count(*) from information_schema.tables where table_schema "
                             "= database() and table_name = '" +
                             table + "'") == "1";
    }
};

TEST_F(Steps12_0, Step12_0_7KeepsThePoolsSwitchesGrantAlterAndAddsOnlyMissingDomainDefaults) {
    // Plan 3 already has iis_app_pool true and subscription 1 an overlimit percent of 15. The step
    // must keep these rather than write defaults over them.
    admin().executeScript("INSERT INTO TmplData VALUES (3, 'iis_app_pool', 'true');"
                          "INSERT INTO SubscriptionProperties VALUES "
                          "(1, 'outgoing_messages_overlimit_percent', '15')");
    UpdateDatabaseOver_12_0_7();
    expectStatements("12_0_7.txt");
    expectErrorsAt({});

    // Both pools keep their owner, identity and worker count, including the quote and backslash in
    // pool 2's identity. cpuLimitAction comes out as NoAction for each.
    EXPECT_EQ(admin().rows("select id, ownerType, ownerId, identity, maxWorkerProcesses, "
                           "cpuLimitAction from IisAppPools order by 1"),
              (Rows{{"1", "client", "1", "NetworkService", "1", "NoAction"},
                    {"2", "client", "3", "O'Brien\\pool", "4", "NoAction"}}));
    // The seeded false is overwritten with true.
    EXPECT_EQ(admin().value("select val from misc where param = 'grant_alter_database'"), "true");
    // Plans 1 and 3 are of type domain, plan 2 a reseller plan; subscription 3 a client's.
    EXPECT_EQ(admin().rows("select tmpl_id, element, value from TmplData where element in "
                           "('mailservice', 'iis_app_pool', 'outgoing_messages_overlimit_percent') "
                           "and tmpl_id <= 3 order by 1, 2"),
              (Rows{{"1", "iis_app_pool", "false"},
                    {"1", "mailservice", "true"},
                    {"1", "outgoing_messages_overlimit_percent", "0"},
                    {"3", "iis_app_pool", "true"},
                    {"3", "mailservice", "true"},
                    {"3", "outgoing_messages_overlimit_percent", "0"}}));
    // Subscription 1 keeps its 15, subscription 2 gets 0, and no row appears for subscription 3.
    EXPECT_EQ(
        admin().rows("select subscription_id, value from SubscriptionProperties where name "
                     "= 'outgoing_messages_overlimit_percent' and subscription_id <= 3 order by 1"),
        (Rows{{"1", "15"}, {"2", "0"}}));

    // A second run must leave all four tables as the first run left them and log no error.
    runAgain(UpdateDatabaseOver_12_0_7,
             {"IisAppPools", "misc", "TmplData", "SubscriptionProperties"});
}

TEST_F(Steps12_0, Step12_0_7GoesOnToTheSettingAndTheDefaultsWhenThePoolsFail) {
    // With no IisAppPools element in the 12.0.7 schema, that block fails with the unknown-schema
    // message and the table keeps its two rows. The setting and default blocks after it still run.
    removeFromSchema("kdxdb_12_0_7.xml", "IisAppPools");
    UpdateDatabaseOver_12_0_7();
    expectErrorsAt({L"Update table IisAppPools(UpdateDatabaseOver_12_0_7 line "});
    EXPECT_TRUE(log->contains(L"Table `IisAppPools` hasn't known schema"));
    EXPECT_EQ(admin().value("select count(*) from IisAppPools"), "2");
    EXPECT_EQ(admin().value("select val from misc where param = 'grant_alter_database'"), "true");
    EXPECT_EQ(admin().value("select count(*) from SubscriptionProperties where name = "
                            "'outgoing_messages_overlimit_percent' and subscription_id <= 3"),
              "2");
}

TEST_F(Steps12_0, Step12_0_8CreatesTheStatisticsTablesAndEmptiesThemAgainOnASecondRun) {
    UpdateDatabaseOver_12_0_8();
    expectStatements("12_0_8.txt");
    expectErrorsAt({});
    // The six statistics tables and sessions must all be empty after the step.
    const std::vector<std::string> tables = {"DomainOutgoingMessagesStats",
                                             "MailOutgoingMessagesStats",
                                             "SubscriptionOutgoingMessagesStats",
                                             "DomainOutgoingMessagesPeaks",
                                             "MailOutgoingMessagesPeaks",
                                             "SubscriptionOutgoingMessagesPeaks",
                                             "sessions"};
    for (const auto& table : tables)
        EXPECT_EQ(admin().value("select count(*) from `" + table + "`"), "0") << table;
    EXPECT_EQ(columnsOf("MailOutgoingMessagesPeaks"), "mailId,time,messages,messagesLimit");

    // A statistics row and a session are added. After the second run both tables are empty again,
    // so a rerun does not keep rows in these tables.
    admin().executeScript("INSERT INTO DomainOutgoingMessagesStats VALUES (1, now(), 7);"
                          "INSERT INTO sessions (sess_id, login) VALUES ('s1', 'anna')");
    log->clear();
    UpdateDatabaseOver_12_0_8();
    expectErrorsAt({});
    EXPECT_EQ(admin().value("select count(*) from DomainOutgoingMessagesStats"), "0");
    EXPECT_EQ(admin().value("select count(*) from sessions"), "0");
}

TEST_F(Steps12_0, Step12_0_10WritesTheLimitsTheMailServerSettingsAndTheNewTables) {
    // A plan, a node and a parameter row get values of their own (25, 5, unlimited). These must
    // survive while the other rows of the same kind become default.
    admin().executeScript(
        "INSERT INTO TmplData VALUES (1, 'outgoing_messages_domain_limit', '25');"
        "INSERT INTO mn_param VALUES (1, 'outgoing_messages_limit', '5');"
        "INSERT INTO Parameters VALUES (2, 'outgoing_messages_limit', 'unlimited')");
    UpdateDatabaseOver_12_0_10();
    // The plan and subscription defaults come before the settings block, the mail and domain
    // defaults after it; the settings rows themselves are not logged.
    expectStatements("12_0_10.txt");
    expectErrorsAt({});

    // The mail relay and the web server page stay as seeded and filter_enabled keeps true.
    // mbox_limit goes from 25 to 10, and four mailServer rows are added.
    EXPECT_EQ(admin().rows("select section, name, value from ServiceNodeConfiguration where "
                           "serviceNodeId = 1 and section in ('mail', 'mailServer', 'webServer') "
                           "order by 1, 2"),
              (Rows{{"mail", "relay", "closed"},
                    {"mailServer", "outgoing_messages_domain_limit", "50"},
                    {"mailServer", "outgoing_messages_filter_enabled", "true"},
                    {"mailServer", "outgoing_messages_mbox_limit", "10"},
                    {"mailServer", "outgoing_messages_notification_period", "PT1H"},
                    {"mailServer", "outgoing_messages_report_period", "P1W"},
                    {"mailServer", "outgoing_messages_subscription_limit", "100"},
                    {"webServer", "defaultPage", "<html>&nbsp;</html>"}}));
    EXPECT_EQ(admin().rows("select tmpl_id, element, value from TmplData where element like "
                           "'outgoing_messages_%' and tmpl_id <= 3 order by 1, 2"),
              (Rows{{"1", "outgoing_messages_domain_limit", "25"},
                    {"1", "outgoing_messages_mbox_limit", "default"},
                    {"1", "outgoing_messages_subscription_limit", "default"},
                    {"3", "outgoing_messages_domain_limit", "default"},
                    {"3", "outgoing_messages_mbox_limit", "default"},
                    {"3", "outgoing_messages_subscription_limit", "default"}}));
    // Subscriptions 1 and 2 each end with three outgoing_messages_ properties, and subscription 3
    // with none.
    EXPECT_EQ(admin().rows(
                  "select subscription_id, count(*) from SubscriptionProperties where "
                  "name like 'outgoing_messages_%' and subscription_id <= 3 group by 1 order by 1"),
              (Rows{{"1", "3"}, {"2", "3"}}));
    EXPECT_EQ(admin().rows("select mn_id, val from mn_param where param = "
                           "'outgoing_messages_limit' and mn_id <= 3 order by 1"),
              (Rows{{"1", "5"}, {"2", "default"}, {"3", "default"}}));
    EXPECT_EQ(admin().rows("select id, value from Parameters where parameter = "
                           "'outgoing_messages_limit' and id <= 3 order by 1"),
              (Rows{{"1", "default"}, {"2", "unlimited"}, {"3", "default"}}));
    EXPECT_TRUE(tableExists("WordpressInstances"));
    EXPECT_TRUE(tableExists("TovixStats"));
    EXPECT_EQ(admin().value("select count(*) from sessions"), "0");
    EXPECT_EQ(admin().value("select count(*) from SessionContexts"), "0");
    // SessionContexts gets the new column list and loses the seeded session row.
    EXPECT_EQ(columnsOf("SessionContexts"), "id,type,sessionId,data,lastAccess");
    EXPECT_FALSE(tableExists("WhpSessions"));

    // Without WhpSessions the drop is found done.
    runAgain(UpdateDatabaseOver_12_0_10,
             {"ServiceNodeConfiguration", "TmplData", "SubscriptionProperties", "mn_param",
              "Parameters", "WordpressInstances", "TovixStats", "sessions", "SessionContexts"},
             {});
}

TEST_F(Steps12_0, Step12_0_10StopsTheSettingsAtTheFirstFailedRowAndRunsTheRest) {
    // The trigger refuses only the report period row, so the settings block fails partway through
    // its inserts.
    admin().execute(
        "CREATE TRIGGER refuse_report_period BEFORE INSERT ON ServiceNodeConfiguration FOR EACH "
        "ROW BEGIN IF NEW.name = 'outgoing_messages_report_period' THEN SIGNAL SQLSTATE '45000' "
        "SET MESSAGE_TEXT = 'refused by trigger'; END IF; END");
    UpdateDatabaseOver_12_0_10();
    expectErrorsAt({L"Update table ServiceNodeConfiguration(UpdateDatabaseOver_12_0_10 line "});
    EXPECT_TRUE(log->contains(L"refused by trigger"));
    // Only the notification period is added and mbox_limit keeps 25. The block stops at the
    // refused row without undoing the row written before it. The mn_param rows and the dropped
    // WhpSessions show that later blocks still ran.
    EXPECT_EQ(admin().rows("select name, value from ServiceNodeConfiguration where section = "
                           "'mailServer' order by 1"),
              (Rows{{"outgoing_messages_filter_enabled", "true"},
                    {"outgoing_messages_mbox_limit", "25"},
                    {"outgoing_messages_notification_period", "PT1H"}}));
    EXPECT_EQ(
        admin().value(
            "select count(*) from mn_param where param = 'outgoing_messages_limit' and mn_id <= 3"),
        "3");
    EXPECT_FALSE(tableExists("WhpSessions"));
}

TEST_F(Steps12_0, Step12_0_11KeepsTheButtonsEmptiesInstancePropertiesAndSwitchesTheFilterOff) {
    // 12.0.10 runs first so that WordpressInstances exists. The instance row is added before
    // 12.0.11 and the property row after its first run, and the log is cleared so the expected
    // statements come from the second run alone.
    UpdateDatabaseOver_12_0_10();
    admin().execute("INSERT INTO WordpressInstances (id, subscriptionId, path) VALUES (1, 1, '/')");
    UpdateDatabaseOver_12_0_11();
    log->clear();
    admin().execute("INSERT INTO WordpressInstanceProperties VALUES (1, 'theme', 'twenty')");
    UpdateDatabaseOver_12_0_11();
    expectStatements("12_0_11.txt");
    expectErrorsAt({});

    // The property added between the two runs is removed.
    EXPECT_EQ(admin().value("select count(*) from WordpressInstanceProperties"), "0");
    // Button text, URL and help keep their UTF-8, quotes and markup characters, and NULLs stay
    // NULL.
    EXPECT_EQ(admin().rows("select id, place, text, url, conhelp, internal from custom_buttons "
                           "order by 1"),
              (Rows{{"1", "navigation", "Help \xE2\x9D\x93", "https://example.com/?a=1&b=<2>",
                     "Hilfe \xF0\x9F\x8E\x89 \"here\" & <there>", "false"},
                    {"2", "navigation", std::nullopt, "", std::nullopt, "false"}}));
    EXPECT_EQ(admin().value("select value from ServiceNodeConfiguration where name = "
                            "'outgoing_messages_filter_enabled'"),
              "false");
}

// A schema file that lacks one table fails that table's block alone; the blocks after it run.
TEST_F(Steps12_0, AMissingTableDefinitionFailsItsBlockAlone) {
    // Each case removes one table from a step's schema file. It also names a table that a later
    // block creates or re-creates, with the columns that table must end up with.
    struct Case {
        void (*step)();
        std::string file;
        std::string table;
        std::wstring place;
        std::string laterTable; // created or re-created by a block after the failed one
        std::string laterColumns;
    };
    const Case cases[] = {
        {UpdateDatabaseOver_12_0_8, "kdxdb_12_0_8.xml", "MailOutgoingMessagesStats",
         L"Create table MailOutgoingMessagesStats(UpdateDatabaseOver_12_0_8 line ", "sessions",
         "sess_id,type,login,ip_address,login_time,click_time,data,ticket"},
        {UpdateDatabaseOver_12_0_11, "kdxdb_12_0_11.xml", "custom_buttons",
         L"Update table custom_buttons(UpdateDatabaseOver_12_0_11 line ",
         "WordpressInstanceProperties", "wordpressInstanceId,name,value"},
        {UpdateDatabaseOver_12_0_18, "kdxdb_12_0_18.xml", "WordpressInstances",
         L"Update table WordpressInstances(UpdateDatabaseOver_12_0_18 line ", "db_users",
         "id,login,account_id,db_id,dom_id,db_server_id,role"},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE labels any failure with the table of the case being run.
        SCOPED_TRACE(c.table);
        removeFromSchema(c.file, c.table);
        log->clear();
        c.step();
        expectErrorsAt({c.place});
        EXPECT_TRUE(log->contains(L"Table `" + w(c.table) + L"` hasn't known schema"));
        // The later table having its full column list shows that the blocks after the failed one
        // still ran.
        EXPECT_EQ(columnsOf(c.laterTable), c.laterColumns);
    }
    // WordpressInstancesDomains exists even though the 12.0.18 WordpressInstances block failed.
    EXPECT_TRUE(tableExists("WordpressInstancesDomains"));
}

TEST_F(Steps12_0, Step12_0_15LeavesADatabaseOnMySqlAlone) {
    const std::vector<std::string> tables = {"certificates", "hosting", "custom_buttons",
                                             "ServiceNodeConfiguration", "longtaskparams"};
    // The tables are snapshotted and currentSchemaFile is set to 12.0.10. On MySQL the step must
    // issue no statement, log no error and change no row, only advancing the schema file to
    // 12.0.11.
    const auto before = snapshot(tables);
    currentSchemaFile = L"kdxdb_12_0_10.xml";
    UpdateDatabaseOver_12_0_15();
    EXPECT_EQ(statements(), Texts{});
    expectErrorsAt({});
    EXPECT_EQ(snapshot(tables), before);
    EXPECT_EQ(currentSchemaFile, L"kdxdb_12_0_11.xml");
}

TEST_F(Steps12_0, Step12_0_15LeavesTheUpgradeWhenNoProviderCanBeBuilt) {
    // With a provider that cannot be built, the step raises a message naming it, and nothing is
    // logged as an error.
    useProvider(L"Oracle");
    EXPECT_EQ(raisedMessage([] { UpdateDatabaseOver_12_0_15(); }),
              L"Unable to build database provider Oracle");
    EXPECT_TRUE(errors().empty());
}

// On SQL Server every re-creation fails before anything is dropped: the provider cannot import
// tables. Each table is its own block; a table without a definition fails on that instead.
TEST_F(Steps12_0, Step12_0_15TriesEachOfTheTwentyNineTablesOnSqlServer) {
    useProvider(L"MSSQL");
    // The fake database stays installed while installed lives and records each call, so the final
    // loop can check them for DROP.
    auto db = std::make_shared<ado::FakeDatabase>();
    ado::FakeDatabase::Installed installed{db};
    // Removing bigparameters makes the fourth block (index 3) fail on its missing definition
    // instead of on "Not implemented".
    removeFromSchema("kdxdb_12_0_11.xml", "bigparameters");

    UpdateDatabaseOver_12_0_15();
    const Texts tables = {L"certificates",
                          L"longtasks",
                          L"longtaskparams",
                          L"bigparameters",
                          L"TovixStats",
                          L"WordpressInstanceProperties",
                          L"mail_resp",
                          L"SessionContexts",
                          L"APSLicenses",
                          L"anon_ftp",
                          L"custom_buttons",
                          L"dsn",
                          L"event_handlers",
                          L"hosting",
                          L"mailer_queries",
                          L"massmail_templates",
                          L"notes",
                          L"ServiceNodeCache",
                          L"ServiceNodeEnvironment",
                          L"ServiceNodeConfiguration",
                          L"ServiceNodes",
                          L"ServiceInstallationProperties",
                          L"PlanServiceProperties",
                          L"ServiceInstanceProperties",
                          L"BackendCache",
                          L"smb_users",
                          L"smb_apsInstanceErrors",
                          L"smb_settings",
                          L"WebServerSettingsParameters"};
    Texts places;
    for (const auto& table : tables)
        places.push_back(L"Update table " + table + L"(UpdateDatabaseOver_12_0_15 line ");
    expectErrorsAt(places);
    const auto logged = errors();
    // There must be exactly 29 errors, one for each table, in the listed order.
    ASSERT_EQ(logged.size(), 29u);
    for (size_t i = 0; i < logged.size(); ++i)
        EXPECT_NE(logged[i].find(i == 3 ? L"Table `bigparameters` hasn't known schema"
                                        : L"Not implemented"),
                  std::wstring::npos)
            << cstr(logged[i], CP_UTF8);
    // No recorded call contains DROP, so a failed re-creation on SQL Server never removes a table.
    for (const auto& call : db->calls)
        EXPECT_EQ(call.find(L"DROP"), std::wstring::npos) << cstr(call, CP_UTF8);
}

TEST_F(Steps12_0, Steps12_0_16And12_0_18KeepTheRowsAndCreateTheInstanceDomains) {
    // 12.0.10 and 12.0.11 create the WordPress tables that the seed rows are inserted into.
    UpdateDatabaseOver_12_0_10();
    UpdateDatabaseOver_12_0_11();
    // The seed holds an emoji, an empty version, backslashes, a doubled quote and a NULL. The row
    // copies of 12.0.16 and 12.0.18 are compared against these character for character.
    admin().executeScript(
        "INSERT INTO WordpressInstances (id, subscriptionId, path, version) VALUES "
        "(1, 1, '/httpdocs/blog \xF0\x9F\x8E\x89', '3.5'), (2, 2, 'C:\\\\it''s\\\\wp', '');"
        "INSERT INTO WordpressInstanceProperties VALUES (1, 'title', 'Anna''s \"Blog\" <&>'), "
        "(2, 'title', NULL)");
    log->clear();

    UpdateDatabaseOver_12_0_16();
    // 12.0.16 advances currentSchemaFile to its own schema file.
    EXPECT_EQ(currentSchemaFile, L"kdxdb_12_0_16.xml");
    UpdateDatabaseOver_12_0_18();
    expectStatements("12_0_16_and_12_0_18.txt");
    expectErrorsAt({});

    // AND binds tighter than OR, so this selects ids 1 and 8 without open_basedir, plus every row
    // of id 8. That brings back id 8's NULL open_basedir.
    EXPECT_EQ(
        admin().rows("select id, name, value from PhpSettingsParameters where id in (1, 8) and "
                     "name <> 'open_basedir' or id = 8 order by 1, 2"),
        (Rows{{"1", "include_path", ".;C:\\php\\pear"},
              {"1", "memory_limit", "128M"},
              {"8", "auto_prepend_file", ""},
              {"8", "date.timezone", "Europe/Z\xC3\xBCrich\n<&>"},
              {"8", "error_log", "C:\\logs\\php's \"errors\".log"},
              {"8", "open_basedir", std::nullopt}}));
    EXPECT_EQ(admin().rows("select param, val from longtaskparams order by 1"),
              (Rows{{"comment", "it's a \\ \"note\"\n<b>&amp;</b>\t\xC3\x9C"
                                "ber"},
                    {"empty", ""},
                    {"path", "C:\\backup\\dump.zip"},
                    {"unset", std::nullopt}}));
    EXPECT_EQ(
        admin().rows("select id, path, version, isIgnored from WordpressInstances order by 1"),
        (Rows{{"1", "/httpdocs/blog \xF0\x9F\x8E\x89", "3.5", "0"},
              {"2", "C:\\it's\\wp", "", "0"}}));
    EXPECT_EQ(admin().rows("select * from WordpressInstanceProperties order by 1"),
              (Rows{{"1", "title", "Anna's \"Blog\" <&>"}, {"2", "title", std::nullopt}}));
    // Seeded user 2 keeps dom_id 1 and its quote and backslash, and both users end with role
    // readWrite.
    EXPECT_EQ(admin().rows("select id, login, dom_id, role from db_users order by 1"),
              (Rows{{"1", "shop_user", "0", "readWrite"}, {"2", "o'neil\\db", "1", "readWrite"}}));
    // The new instance domains table starts empty.
    EXPECT_EQ(admin().value("select count(*) from WordpressInstancesDomains"), "0");

    // A second run empties the instance domains and keeps every other row.
    admin().execute("INSERT INTO WordpressInstancesDomains VALUES (1, 1)");
    const std::vector<std::string> kept = {"PhpSettingsParameters", "longtaskparams",
                                           "WordpressInstances", "WordpressInstanceProperties",
                                           "db_users"};
    // Each step runs a second time and the kept tables must come out unchanged. Then the domain
    // row inserted above must be gone.
    runAgain(UpdateDatabaseOver_12_0_16, kept);
    runAgain(UpdateDatabaseOver_12_0_18, kept);
    EXPECT_EQ(admin().value("select count(*) from WordpressInstancesDomains"), "0");
}

// The upgrader run as a process over the whole family, as the panel's installer runs it.
TEST_F(Steps12_0, TheUpgraderCarriesTheDatabaseFrom11_6_4To12_0_18) {
    // The logs directory is created first so the upgrader process finds it under the product root.
    std::filesystem::create_directories(productRoot() + "/admin/logs");
    // Runs the upgrader as a separate process from 11.6.4 to 12.0.18. A nonzero exit code prints
    // the program's output.
    const ProgramRun run =
        runProgram(SCHEMALIFT_PATH, {"--upgrade", "--from-version=11.6.4", "--to-version=12.0.18"});
    EXPECT_EQ(run.exitCode, 0) << run.output;

    // Each check samples one step's effect on the 11.6.4 seed: the setting, the pools, the six
    // mailServer rows, the default plan values, the dropped and new tables, and the escaped texts
    // kept intact.
    EXPECT_EQ(admin().value("select val from misc where param = 'grant_alter_database'"), "true");
    EXPECT_EQ(admin().value("select count(*) from IisAppPools"), "2");
    EXPECT_EQ(admin().value("select count(*) from ServiceNodeConfiguration where section = "
                            "'mailServer'"),
              "6");
    EXPECT_EQ(
        admin().value("select count(*) from TmplData where value = 'default' and tmpl_id <= 3"),
        "6");
    EXPECT_FALSE(tableExists("WhpSessions"));
    EXPECT_EQ(admin().value("select count(*) from sessions"), "0");
    EXPECT_EQ(columnsOf("WordpressInstances"),
              "id,subscriptionId,serverId,path,version,apsInstanceId,isIgnored");
    EXPECT_TRUE(tableExists("WordpressInstancesDomains"));
    EXPECT_TRUE(tableExists("SubscriptionOutgoingMessagesPeaks"));
    EXPECT_EQ(admin().value("select count(*) from custom_buttons"), "2");
    EXPECT_EQ(admin().value("select val from longtaskparams where param = 'comment'"),
              "it's a \\ \"note\"\n<b>&amp;</b>\t\xC3\x9C"
              "ber");
    EXPECT_EQ(admin().value("select value from PhpSettingsParameters where name = 'error_log'"),
              "C:\\logs\\php's \"errors\".log");
}

} // namespace
} // namespace tovix::test
