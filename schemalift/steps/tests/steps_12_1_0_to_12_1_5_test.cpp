// The upgrades to 12.1.0, 12.1.4 and 12.1.5 on the pre-upgrade panel database: the statements
// they send (kept in expected/), the columns and indexes they leave, read back from the
// server's catalogue, a second run that changes nothing, and their connection rules.
#include "schemalift/machinery/tests/machinery_fixture.h"

#include "schemalift/step_table.h"
#include "schemalift/steps/steps_12_1_0_to_12_1_5.h"
#include "tests/support/program_run.h"
#include "tests/support/raised_message.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tovix::test {
namespace {

std::vector<std::wstring> expectedStatements(const std::string& name) {
    std::ifstream file(std::string(TOVIX_STEPS_DIR) + "/expected/" + name, std::ios::binary);
    std::vector<std::wstring> lines;
    for (std::string line; std::getline(file, line);)
        if (!line.empty())
            lines.push_back(w(line));
    return lines;
}

std::string joined(const std::vector<std::wstring>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += cstr(line, CP_UTF8) + "\n";
    return text;
}

// Kills the step's connection from the test's own one when the step logs the statement, so the
// statement meets a lost connection.
class KillBeforeStatement : public ILogHandler {
public:
    KillBeforeStatement(AdminConnection& admin, std::wstring statement)
        : admin_(admin), statement_(L"SQL: " + std::move(statement)) {}
    void handle(LogLevel, const std::wstring& text) override {
        if (fired_ || text != statement_)
            return;
        fired_ = true;
        for (const auto& row : admin_.rows("select id from information_schema.processlist where "
                                           "db = database() and id <> connection_id()"))
            admin_.killConnection(*row[0]);
    }
    bool fired() const { return fired_; }

private:
    AdminConnection& admin_;
    std::wstring statement_;
    bool fired_ = false;
};

// A column as the catalogue shows it once redefined.
struct Column {
    const char* table;
    const char* column;
    const char* type;
    bool nullable;
    const char* defaultValue; // nullptr: no default; "NULL": NULL
    bool autoIncrement = false;
};

Row catalogueRow(const Column& c) {
    std::string table = c.table;
    std::transform(table.begin(), table.end(), table.begin(), ::tolower);
    return {table,
            c.column,
            c.type,
            c.nullable ? "YES" : "NO",
            c.defaultValue ? std::optional<std::string>(c.defaultValue) : std::nullopt,
            c.autoIncrement ? "auto_increment" : ""};
}

const char* const kZeroGuid = "'00000000-0000-0000-0000-000000000000'";

// Every column the upgrade to 12.1.5 redefines, block by block.
const Column kColumns1215[] = {
    {"APSCatalogUpdates", "package_name", "varchar(255)", true, "NULL"},
    {"APSCatalogUpdates", "package_version", "varchar(30)", true, "NULL"},
    {"APSCatalogUpdates", "package_release", "varchar(30)", true, "NULL"},
    {"APSCatalogUpdates", "update_name", "varchar(255)", true, "NULL"},
    {"APSCatalogUpdates", "update_version", "varchar(30)", true, "NULL"},
    {"APSCatalogUpdates", "update_release", "varchar(30)", true, "NULL"},
    {"APSCatalogUpdates", "update_vendor", "varchar(255)", true, "NULL"},
    {"APSCatalogUpdates", "update_packager", "varchar(255)", true, "NULL"},
    {"APSLicenseTypes", "description", "varchar(255)", true, "NULL"},
    {"ApsTokens", "id", "int(10) unsigned", false, nullptr, true},
    {"ApsTokens", "subscriptionId", "int(10) unsigned", false, nullptr},
    {"ApsTokens", "instanceId", "int(10) unsigned", true, "NULL"},
    {"BackupsScheduled", "rotation", "int(11)", false, "0"},
    {"BackupsScheduled", "prefix", "varchar(255)", true, "NULL"},
    {"BackupsScheduled", "email", "varchar(255)", true, "NULL"},
    {"certificates", "csr", "blob", true, "NULL"},
    {"certificates", "pvt_key", "blob", true, "NULL"},
    {"certificates", "cert", "blob", true, "NULL"},
    {"certificates", "ca_cert", "blob", true, "NULL"},
    {"clients", "guid", "varchar(36)", true, kZeroGuid},
    {"custom_buttons", "id", "int(10) unsigned", false, nullptr, true},
    {"custom_buttons", "options", "int(10) unsigned", false, "0"},
    {"data_bases", "name", "varchar(64)", false, nullptr},
    {"DatabaseServers", "host", "varchar(63)", false, nullptr},
    {"DatabaseServers", "port", "varchar(63)", false, nullptr},
    {"db_users", "login", "varchar(128)", false, nullptr},
    {"disk_usage", "mysql_dbases", "bigint(20) unsigned", false, "0"},
    {"disk_usage", "mssql_dbases", "bigint(20) unsigned", false, "0"},
    {"dns_zone", "serial", "varchar(12)", false, "'0'"},
    {"domains", "guid", "varchar(36)", true, kZeroGuid},
    {"DomainServices", "status", "bigint(20)", false, "0"},
    {"event_handlers", "priority", "int(10) unsigned", false, "0"},
    {"ApiRpcCallsStat", "Version", "varchar(7)", false, nullptr},
    {"externalWebmails", "name", "varchar(255)", true, "NULL"},
    {"externalWebmails", "url", "varchar(255)", true, "NULL"},
    {"Limits", "limit_name", "varchar(255)", false, nullptr},
    {"Limits", "value", "varchar(255)", true, "NULL"},
    {"longtaskparams", "val", "mediumtext", true, "NULL"},
    {"mail", "userId", "int(10) unsigned", true, "NULL"},
    {"Notifications", "status", "varchar(1)", false, nullptr},
    {"Notifications", "send2admin", "varchar(1)", false, nullptr},
    {"Notifications", "send2reseller", "varchar(1)", true, "NULL"},
    {"Notifications", "send2client", "varchar(1)", false, nullptr},
    {"Notifications", "send2dlu", "varchar(1)", false, nullptr},
    {"Notifications", "send2email", "varchar(1)", false, nullptr},
    {"Parameters", "parameter", "varchar(255)", false, nullptr},
    {"Parameters", "value", "varchar(255)", true, "NULL"},
    {"pd_users", "login", "varchar(20)", false, nullptr},
    {"Permissions", "permission", "varchar(255)", false, nullptr},
    {"Permissions", "value", "varchar(255)", true, "NULL"},
    {"Subscriptions", "uuid", "varchar(36)", true, "NULL"},
    {"PhpSettings", "id", "int(10) unsigned", false, nullptr, true},
    {"PhpSettings", "noteId", "int(10) unsigned", false, "0"},
    {"PhpSettingsParameters", "id", "int(10) unsigned", false, "0"},
    {"PlanItems", "uuid", "varchar(36)", false, nullptr},
    {"ServiceNodes", "id", "int(10) unsigned", false, nullptr, true},
    {"ServiceInstances", "reference", "varchar(255)", true, "NULL"},
    {"sessions", "login", "varchar(255)", true, "NULL"},
    {"sessions", "login_time", "int(10) unsigned", true, "NULL"},
    {"sessions", "modified", "int(10) unsigned", true, "NULL"},
    {"sessions", "lifetime", "int(10) unsigned", true, "NULL"},
    {"suspend_handler_history", "session_id", "varchar(255)", true, "NULL"},
    {"sys_users", "quota", "bigint(20) unsigned", false, "0"},
    {"Templates", "name", "varchar(255)", false, nullptr},
    {"Templates", "uuid", "varchar(36)", false, nullptr},
    {"TmplData", "element", "varchar(255)", false, nullptr},
    {"TmplData", "value", "varchar(255)", false, nullptr},
    {"WebApps", "status", "int(20)", false, "0"},
    {"smb_apsBundleFilters", "id", "int(10) unsigned", false, nullptr, true},
    {"smb_apsBundleFilterItems", "id", "int(10) unsigned", false, nullptr, true},
    {"smb_apsBundleFilterItems", "propertyName", "varchar(255)", true, "NULL"},
    {"smb_apsBundleFilterItems", "propertyValue", "varchar(255)", true, "NULL"},
};

std::vector<Row> sorted(std::vector<Row> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}
// The rows with their table names in lower case, as the catalogue of this server keeps them.
std::vector<Row> lowered(std::vector<Row> rows) {
    for (auto& row : rows)
        std::transform(row[0]->begin(), row[0]->end(), row[0]->begin(), ::tolower);
    return sorted(rows);
}
// The Templates block refuses the database these tests start from: its plan name "Unlimited 🎉"
// (before_12_1_0.sql) does not fit the 3-byte character set the new definition of `name` takes,
// and would become "Unlimited ?". Both columns of the block stay as they were.
const wchar_t* const kTemplatesRefused =
    L"`Templates` keeps its columns: values would be cut or lost by the new definition of `name` "
    L"(1 row not fitting varchar(255) NOT NULL in the table's character set utf8mb3)";
const Column kTemplatesAsTheyWere[] = {
    {"Templates", "name", "varchar(255)", false, nullptr},
    {"Templates", "uuid", "varchar(36)", true, "NULL"},
};

// Every column the step redefines in its new definition; with templatesRefused, the columns of
// the Templates block as they were.
std::vector<Row> expectedColumns(bool templatesRefused = true) {
    std::vector<Row> rows;
    for (const auto& c : kColumns1215)
        if (!templatesRefused || std::string(c.table) != "Templates")
            rows.push_back(catalogueRow(c));
    if (templatesRefused)
        for (const auto& c : kTemplatesAsTheyWere)
            rows.push_back(catalogueRow(c));
    return sorted(rows);
}
std::string changedColumns() {
    std::string pairs;
    for (const auto& c : kColumns1215)
        pairs += std::string(pairs.empty() ? "" : ", ") + "('" + c.table + "', '" + c.column + "')";
    return pairs;
}

class Steps1210To1215Test : public MachineryTest {
protected:
    void SetUp() override {
        MachineryTest::SetUp();
        loadPreUpgradeDatabase(admin());
        std::ifstream before(std::string(TOVIX_STEPS_DIR) + "/before_12_1_0.sql", std::ios::binary);
        std::ostringstream script;
        script << before.rdbuf();
        admin().executeScript(script.str());
    }

    // Runs the step with a fresh log; its statements in order.
    std::vector<std::wstring> run(void (*step)()) {
        log->clear();
        step();
        return statements();
    }
    // The run sends the statements of the file and logs one Error for each refusal, in order.
    void expectStatements(void (*step)(), const std::string& file,
                          const std::vector<std::wstring>& refusals = {}) {
        const auto sent = run(step);
        EXPECT_EQ(sent, expectedStatements(file)) << "sent:\n" << joined(sent);
        const auto logged = errors();
        ASSERT_EQ(logged.size(), refusals.size()) << joined(logged);
        for (size_t i = 0; i < refusals.size(); ++i)
            EXPECT_NE(logged[i].find(refusals[i]), std::wstring::npos) << joined(logged);
    }

    // (table in lower case, column, type, nullable, default, extra) of the listed columns, sorted.
    std::vector<Row> columns(const std::string& tableColumnPairs) {
        return sorted(admin().rows("select table_name, column_name, column_type, is_nullable, "
                                   "column_default, extra from information_schema.columns where "
                                   "table_schema = database() and (table_name, column_name) in (" +
                                   tableColumnPairs + ")"));
    }
    // (table in lower case, index, columns) of every index but the primary keys of the listed
    // tables, sorted.
    std::vector<Row> indexes(const std::string& tables) {
        return sorted(
            admin().rows("select table_name, index_name, group_concat(column_name order by "
                         "seq_in_index) from information_schema.statistics where "
                         "table_schema = database() and index_name <> 'PRIMARY' and "
                         "table_name in (" +
                         tables + ") group by table_name, index_name"));
    }
};

const char* const kIndexedTables =
    "'APSApplicationItems', 'APSClientApplicationItems', 'clients', 'db_users', "
    "'domain_aliases', 'domains', 'DomainServices', 'event_handlers', 'IP_Addresses', "
    "'log_actions', 'mail', 'MailLists', 'Notifications', 'pd_users', 'report_auto', "
    "'report_section', 'SessionContexts', 'Skins', 'subdomains', 'sys_users', 'WebApps'";

TEST_F(Steps1210To1215Test, Step1210IndexesEveryTableOnceAndRedefinesItsTwoColumns) {
    expectStatements(UpdateDatabaseOver_12_1_0, "12_1_0_first.sql");
    // An index is known by its name: `clients`.pool_id over limits_id stays the only pool_id,
    // and `domains` gets limits_id beside limits_other_name on the same column.
    const std::vector<Row> indexed = {
        {"APSApplicationItems", "pkg_id", "pkg_id"},
        {"APSClientApplicationItems", "app_item_id", "client_id"},
        {"APSClientApplicationItems", "client_id", "client_id"},
        {"clients", "account_id", "account_id"},
        {"clients", "login", "login"},
        {"clients", "logo_id", "logo_id"},
        {"clients", "params_id", "params_id"},
        {"clients", "parent_id", "parent_id"},
        {"clients", "perm_id", "perm_id"},
        {"clients", "pool_id", "limits_id"},
        {"clients", "sapp_pool_id", "sapp_pool_id"},
        {"clients", "tmpl_id", "tmpl_id"},
        {"clients", "limits_id", "limits_id"},
        {"db_users", "account_id", "account_id"},
        {"domain_aliases", "dns_zone_id", "dns_zone_id"},
        {"domains", "cert_rep_id", "cert_rep_id"},
        {"domains", "limits_id", "limits_id"},
        {"domains", "limits_other_name", "limits_id"},
        {"domains", "name", "name"},
        {"domains", "params_id", "params_id"},
        {"DomainServices", "dom_id", "dom_id"},
        {"DomainServices", "parameters_id", "parameters_id"},
        {"event_handlers", "action_id", "action_id"},
        {"IP_Addresses", "default_domain_id", "default_domain_id"},
        {"IP_Addresses", "ssl_certificate_id", "ssl_certificate_id"},
        {"log_actions", "action_id", "action_id"},
        {"mail", "account_id", "account_id"},
        {"mail", "dom_id", "dom_id,mail_name"},
        {"mail", "perm_id", "perm_id"},
        {"MailLists", "dom_id", "dom_id"},
        {"Notifications", "note_id", "note_id"},
        {"pd_users", "account_id", "account_id"},
        {"report_auto", "client", "client"},
        {"report_auto", "domain", "domain"},
        {"report_auto", "report_id", "report_id"},
        {"report_section", "report_id", "report_id"},
        {"SessionContexts", "sessionId", "sessionId"},
        {"Skins", "place", "place"},
        {"subdomains", "sys_user_id", "sys_user_id"},
        {"sys_users", "account_id", "account_id"},
        {"WebApps", "domain_service_id", "domain_service_id"},
    };
    EXPECT_EQ(indexes(kIndexedTables), lowered(indexed));
    const std::vector<Row> redefined = {
        {"accounts", "password", "text", "YES", "NULL", ""},
        {"BackupsScheduled", "repository", "varchar(16)", "YES", "'local'", ""},
        {"BackupsScheduled", "suspend", "varchar(5)", "YES", "'false'", ""},
        {"sa_conf", "mailname", "varchar(501)", "NO", std::nullopt, ""},
    };
    const std::string changed = "('accounts', 'password'), ('BackupsScheduled', 'repository'), "
                                "('BackupsScheduled', 'suspend'), ('sa_conf', 'mailname')";
    EXPECT_EQ(columns(changed), lowered(redefined));
    EXPECT_EQ(admin().value("select mailname from sa_conf"), "it's mine <&>");

    expectStatements(UpdateDatabaseOver_12_1_0, "12_1_0_again.sql");
    EXPECT_EQ(indexes(kIndexedTables), lowered(indexed));
    EXPECT_EQ(columns(changed), lowered(redefined));
}

TEST_F(Steps1210To1215Test, Step1214AddsThePipelineModeOnlyWhenItIsMissing) {
    const std::wstring query =
        L"SHOW COLUMNS FROM `IisAppPools` WHERE Field = 'managedPipelineMode'";
    const std::wstring alter = L"ALTER TABLE `IisAppPools` ADD COLUMN `managedPipelineMode` "
                               L"ENUM('Classic','Integrated') NOT NULL DEFAULT 'Integrated'";
    EXPECT_EQ(run(UpdateDatabaseOver_12_1_4), (std::vector<std::wstring>{query, alter}));
    EXPECT_EQ(run(UpdateDatabaseOver_12_1_4), std::vector<std::wstring>{query});
    EXPECT_TRUE(errors().empty()) << joined(errors());
    EXPECT_EQ(columns("('IisAppPools', 'managedPipelineMode')"),
              (std::vector<Row>{{"iisapppools", "managedPipelineMode",
                                 "enum('Classic','Integrated')", "NO", "'Integrated'", ""}}));
    EXPECT_EQ(admin().rows("select distinct managedPipelineMode from IisAppPools"),
              (std::vector<Row>{{"Integrated"}}));
}

TEST_F(Steps1210To1215Test, Step1214LogsItsFailureAndReturns) {
    admin().execute("drop table IisAppPools");
    run(UpdateDatabaseOver_12_1_4);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_NE(errors()[0].find(L"\n   at Update table IisAppPools(UpdateDatabaseOver_12_1_4 line "),
              std::wstring::npos);

    // Not even a connection: the block's Error again, and the step still returns.
    ScopedEnv password("TOVIX_DB_PASSWD", "wrong");
    EXPECT_TRUE(run(UpdateDatabaseOver_12_1_4).empty());
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_NE(errors()[0].find(L"Failed to connect to database"), std::wstring::npos);
}

TEST_F(Steps1210To1215Test, Step1215RedefinesEveryColumnAndASecondRunChangesNothing) {
    admin().executeScript(
        "alter table sys_users modify quota bigint(20) unsigned default null;"
        "update sys_users set quota = null;"
        "alter table custom_buttons modify options int(10) unsigned default null;"
        "insert into custom_buttons (id, options) values (90, null);"
        "insert into dns_zone (id, name, serial) values (90, 'null.example', null);"
        "insert into longtasks (id, type) values (90, 'x');"
        "insert into longtaskparams values (90, 'p', 'v')");
    expectStatements(UpdateDatabaseOver_12_1_5, "12_1_5_first.sql", {kTemplatesRefused});

    EXPECT_EQ(admin().rows("select param from cl_param where param like 'feature%' order by 1"),
              (std::vector<Row>{{"feature"}}));
    EXPECT_EQ(admin().value("select count(*) from longtasks"), "0");
    EXPECT_EQ(admin().value("select count(*) from longtaskparams"), "0");
    EXPECT_EQ(admin().value("select count(*) from sys_users where quota = 0"),
              admin().value("select count(*) from sys_users"));
    EXPECT_EQ(admin().rows("select options from custom_buttons where id = 90 union all "
                           "select serial from dns_zone where id = 90"),
              (std::vector<Row>{{"0"}, {"0"}}));
    EXPECT_EQ(admin().value("select value from TmplData where element = 'edge_value'"),
              "ü" + std::string(253, 'x') + "✓");
    EXPECT_EQ(admin().value("select login from pd_users where id = 2"), "Grüße-ivan.o'brien_x");

    const std::vector<Row> redefined = expectedColumns();
    const std::string changed = changedColumns();
    EXPECT_EQ(columns(changed), redefined);
    expectStatements(UpdateDatabaseOver_12_1_5, "12_1_5_first.sql", {kTemplatesRefused});
    EXPECT_EQ(columns(changed), redefined);
}

TEST_F(Steps1210To1215Test, Step1215ReconnectsWhenItsConnectionIsKilledMidwayAndSkipsNothing) {
    KillBeforeStatement kill(admin(), L"ALTER TABLE `Limits`  MODIFY `limit_name` varchar(255) "
                                      L"NOT NULL, MODIFY `value` varchar(255) NULL");
    expectStatements(UpdateDatabaseOver_12_1_5, "12_1_5_first.sql", {kTemplatesRefused});
    EXPECT_TRUE(kill.fired());
    EXPECT_TRUE(log->has(L"MySQLDatabaseProvider::execute reconnect"));
    EXPECT_EQ(columns(changedColumns()), expectedColumns());
}

TEST_F(Steps1210To1215Test, AStepWhoseConnectionIsRefusedSendsNothingAndEndsTheUpgrade) {
    ScopedEnv password("TOVIX_DB_PASSWD", "wrong");
    for (auto step : {UpdateDatabaseOver_12_1_0, UpdateDatabaseOver_12_1_5}) {
        log->clear();
        EXPECT_NE(raisedMessage([&] { step(); }).find(L"Failed to connect to database"),
                  std::wstring::npos);
        EXPECT_TRUE(statements().empty());
        EXPECT_TRUE(errors().empty()) << joined(errors());
    }
}

// The program: exit 0 over the three steps; exit 1, and 12.1.4 never reached, when the first
// step cannot connect.
TEST_F(Steps1210To1215Test, TheUpgradeProgramRunsTheStepsAndStopsAtARefusedConnection) {
    std::filesystem::create_directories(productRoot() + "/admin/logs");
    // The plan name the Templates block refuses, corrected as its Error asks.
    admin().execute("update Templates set name = 'Unlimited' where id = 3");
    const std::vector<std::string> upgrade = {"--upgrade", "--from-version=12.0.18",
                                              "--to-version=12.1.5", "--no-backup"};
    const std::string pipelineMode = "select count(*) from information_schema.columns where "
                                     "table_schema = database() and column_name = "
                                     "'managedPipelineMode'";
    {
        ScopedEnv password("TOVIX_DB_PASSWD", "wrong");
        const ProgramRun refused = runProgram(SCHEMALIFT_PATH, upgrade);
        EXPECT_EQ(refused.exitCode, 1) << refused.output;
        EXPECT_NE(refused.output.find("Failed to connect to database"), std::string::npos)
            << refused.output;
        EXPECT_EQ(admin().value(pipelineMode), "0");
    }
    const ProgramRun upgraded = runProgram(SCHEMALIFT_PATH, upgrade);
    EXPECT_EQ(upgraded.exitCode, 0) << upgraded.output;
    EXPECT_EQ(admin().value(pipelineMode), "1");
    EXPECT_EQ(columns(changedColumns()), expectedColumns(false));
}

// Values a narrower definition cannot hold keep their block from running: one Error naming the
// table, column and row count; the column as it was; every other block done. Once the values
// are corrected, a second run redefines the columns.
TEST_F(Steps1210To1215Test, Step1215KeepsAColumnWhoseValuesTheNewDefinitionWouldCut) {
    admin().executeScript("insert into TmplData values (3, 'too_long', concat('ü', repeat('x', "
                          "254), '✓'));"
                          "insert into pd_users values (3, 'Grüße-ivan.o''brien_xy', NULL)");
    run(UpdateDatabaseOver_12_1_5);
    const auto logged = errors();
    ASSERT_EQ(logged.size(), 3u) << joined(logged);
    const std::pair<std::wstring, std::wstring> expected[] = {
        {L"`pd_users` keeps its columns: values would be cut or lost by the new definition of "
         L"`login` (1 row not fitting varchar(20))",
         L"\n   at Update table pd_users(UpdateDatabaseOver_12_1_5 line "},
        {kTemplatesRefused, L"\n   at Update table Templates(UpdateDatabaseOver_12_1_5 line "},
        {L"`TmplData` keeps its columns: values would be cut or lost by the new definition of "
         L"`value` (1 row not fitting varchar(255) NOT NULL)",
         L"\n   at Update table TmplData(UpdateDatabaseOver_12_1_5 line "},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_NE(logged[i].find(expected[i].first), std::wstring::npos) << joined(logged);
        EXPECT_NE(logged[i].find(expected[i].second), std::wstring::npos) << joined(logged);
    }
    std::vector<Row> unchanged = {
        {"pd_users", "login", "varchar(64)", "NO", std::nullopt, ""},
        {"tmpldata", "element", "varchar(245)", "NO", std::nullopt, ""},
        {"tmpldata", "value", "text", "YES", "NULL", ""},
    };
    EXPECT_EQ(columns("('pd_users', 'login'), ('TmplData', 'element'), ('TmplData', 'value')"),
              unchanged);
    std::vector<Row> done;
    for (const auto& row : expectedColumns())
        if (*row[0] != "pd_users" && *row[0] != "tmpldata")
            done.push_back(row);
    std::string others;
    for (const auto& row : done)
        others +=
            std::string(others.empty() ? "" : ", ") + "('" + *row[0] + "', '" + *row[1] + "')";
    EXPECT_EQ(columns(others), done);
    EXPECT_EQ(admin().value("select name from Templates where id = 3"), "Unlimited 🎉");

    admin().executeScript("update TmplData set value = 'fits' where element = 'too_long';"
                          "update pd_users set login = 'ivan' where id = 3;"
                          "update Templates set name = 'Unlimited' where id = 3");
    run(UpdateDatabaseOver_12_1_5);
    EXPECT_TRUE(errors().empty()) << joined(errors());
    EXPECT_EQ(columns(changedColumns()), expectedColumns(false));
}

// A block the database refuses logs one Error under its own description; the blocks after it
// still run. The breakages add up from case to case, and so do the Errors of a step (12.1.5
// refuses the Templates block of before_12_1_0.sql besides).
TEST_F(Steps1210To1215Test, ARefusedBlockLogsOneErrorAndTheNextBlocksRun) {
    struct Case {
        const char* breakage;
        void (*step)();
        const wchar_t* place;
        std::string laterColumn; // (table, column) a later block redefines
        Row laterState;
        std::string untouched; // columns of the refused block, as they were
        std::vector<Row> untouchedState;
        size_t errorsOfTheStep;
    };
    const Case cases[] = {
        {"drop table APSClientApplicationItems",
         UpdateDatabaseOver_12_1_0,
         L"\n   at Update table APSClientApplicationItems(UpdateDatabaseOver_12_1_0 line ",
         "('BackupsScheduled', 'repository')",
         {"backupsscheduled", "repository", "varchar(16)", "YES", "'local'", ""},
         "",
         {},
         1},
        {"alter table Notifications drop send2dlu",
         UpdateDatabaseOver_12_1_5,
         L"\n   at Update table Notifications(UpdateDatabaseOver_12_1_5 line ",
         "('Parameters', 'value')",
         {"parameters", "value", "varchar(255)", "YES", "NULL", ""},
         "('Notifications', 'status'), ('Notifications', 'send2reseller')",
         {{"notifications", "send2reseller", "varchar(5)", "YES", "NULL", ""},
          {"notifications", "status", "varchar(5)", "YES", "NULL", ""}},
         2},
        {"drop table externalWebmails",
         UpdateDatabaseOver_12_1_5,
         L"\n   at Update table externalWebmails(UpdateDatabaseOver_12_1_5 line ",
         "('Limits', 'value')",
         {"limits", "value", "varchar(255)", "YES", "NULL", ""},
         "",
         {},
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.breakage);
        admin().execute(c.breakage);
        run(c.step);
        const auto logged = errors();
        EXPECT_EQ(logged.size(), c.errorsOfTheStep) << joined(logged);
        EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                                [&](const std::wstring& text) {
                                    return text.find(c.place) != std::wstring::npos;
                                }),
                  1)
            << joined(logged);
        EXPECT_EQ(columns(c.laterColumn), std::vector<Row>{c.laterState});
        if (!c.untouched.empty()) {
            EXPECT_EQ(columns(c.untouched), c.untouchedState);
        }
    }
}

} // namespace
} // namespace tovix::test
