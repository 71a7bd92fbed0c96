// The upgrader run as a process against the test's own database: the upgrade history, and the
// table XML export and import.
#include "runtime/text.h"
#include "schemalift/tests/scripted_service.h"
#include "sysint/service_control.h"
#include "sysint/tovix_srv_client.h"
#include "tests/harness/panel.h"
#include "tests/support/program_run.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

using tovix::test::ProgramRun;
using tovix::test::Row;

// Each test runs on the base fixture's own database and server. This fixture adds a temporary
// product root that the registry and the service both name, so the program run as a separate
// process finds the same root and the same database.
class SchemaLiftDatabase : public tovix::test::PanelTest {
protected:
    void SetUp() override {
        // The base set-up runs first: registry, server() and restartService below belong to it.
        PanelTest::SetUp();
        // The program writes its upgrade log under the root's admin/logs folder, so the folder
        // must exist before any run.
        std::filesystem::create_directories(files_.file("root/admin/logs"));
        // The installation keys plus PRODUCT_ROOT_D pointing at the temporary root; the program
        // reads the root from here.
        registry->write(tovix::test::installationRegistryText() +
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n"
                        "\"PRODUCT_ROOT_D\"=\"" +
                        files_.file("root") + "\"\n");
        // The service is restarted so that it serves this test's settings, with the database
        // password converted to a wide UTF-8 string under "pwd".
        restartService(settings(), {{L"pwd", wstr(server().password, CP_UTF8)}});
    }

    // The service's settings: the test database's and the product root.
    std::map<std::wstring, std::wstring> settings() {
        // serviceSettings() comes from the base fixture; only PRODUCT_ROOT_D is replaced, so the
        // service names the same root as the registry.
        auto values = serviceSettings();
        values[L"PRODUCT_ROOT_D"] = wstr(files_.file("root"), CP_UTF8);
        return values;
    }

    // The program runs as its own process; the result holds its exit code and everything it
    // printed.
    ProgramRun run(const std::vector<std::string>& arguments) {
        return tovix::test::runProgram(SCHEMALIFT_PATH, arguments);
    }

    void writeFile(const std::string& name, const std::string& text) {
        // Binary mode keeps the text byte for byte, so no newline is translated in the XML files.
        std::ofstream(files_.file(name), std::ios::binary) << text;
    }

    // file(name) gives a path under this folder.
    tovix::test::ScopedTempDir files_;
};

// Values a careless export or import would change.
const char* const kHostileValues[] = {
    "it's", "back\\slash", "two\nlines\tand a tab", "<tag attr=\"x\"> & &amp;", "déjà vu 中文", "",
};

// Three tables: ms_jet_counter stays empty, while misc and clients get one row per hostile value.
// misc gets keys p0 to p5 plus a "null" key. For example, i = 0 gives ('p0', 'it\'s') in misc and
// a clients row dated 2020-02-29 23:59:58. i = 1 gives 'back\\slash' with a NULL date.
void createSampleTables(tovix::test::AdminConnection& db) {
    // The id counter that every panel database has.
    db.execute("create table ms_jet_counter (id int unsigned auto_increment primary key, val int)");
    db.execute("create table misc (param varchar(100) primary key, val text)");
    db.execute("create table clients (id int auto_increment primary key, login varchar(50), "
               "created datetime null)");
    // The empty string is the last value, so p5 holds an empty text that must stay distinct from
    // the NULL row added after the loop.
    for (std::size_t i = 0; i < std::size(kHostileValues); ++i) {
        const std::string value = kHostileValues[i];
        std::string quoted;
        // Only the quote and the backslash get a backslash before them, so "it's" becomes it\'s.
        // Newlines, tabs and UTF-8 bytes go into the literal as they are.
        for (const char c : value) {
            if (c == '\'' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        db.execute("insert into misc values ('p" + std::to_string(i) + "', '" + quoted + "')");
        // Odd indexes get NULL and even ones a leap-day date, so both a null and a real datetime
        // cross the export.
        db.execute("insert into clients (login, created) values ('" + quoted + "', " +
                   (i % 2 ? "NULL" : "'2020-02-29 23:59:58'") + ")");
    }
    // A NULL val next to the empty p5 value fails the comparison if an export or import confuses
    // the two.
    db.execute("insert into misc values ('null', NULL)");
}

TEST_F(SchemaLiftDatabase, ExportThenImportBringsBackEveryRowExactly) {
    createSampleTables(admin());
    // The reference rows are read before the export; the order by makes the comparison independent
    // of storage order.
    const std::vector<Row> misc = admin().rows("select * from misc order by param");
    const std::vector<Row> clients = admin().rows("select * from clients order by id");

    const std::string dataFile = files_.file("kdx.xml");
    const ProgramRun exported = run({"--export", "--data-file=" + dataFile});
    ASSERT_EQ(exported.exitCode, 0) << exported.output;
    ASSERT_TRUE(std::filesystem::exists(dataFile));

    // p1 is kept but changed, so the import must overwrite an existing row as well as bring back
    // deleted ones.
    admin().execute("delete from misc where param <> 'p1'");
    admin().execute("update misc set val = 'changed'");
    admin().execute("delete from clients");

    const ProgramRun imported = run({"--import", "--data-file=" + dataFile});
    ASSERT_EQ(imported.exitCode, 0) << imported.output;
    EXPECT_EQ(admin().rows("select * from misc order by param"), misc);
    // The auto_increment ids are compared too, so the import must keep the exported ids rather
    // than number the rows anew.
    EXPECT_EQ(admin().rows("select * from clients order by id"), clients);
}

// The table already exists with an unrelated column, so the import must rebuild it from the schema
// file before the data file's rows can fit.
TEST_F(SchemaLiftDatabase, ImportBuildsTheTablesOfASchemaFileAndFillsThem) {
    writeFile("schema.xml", R"xml(<tovixdb version="7.6">
 <table name="misc">
  <column name="param" type="varchar(245)" null="NO" default="" extra=""/>
  <column name="val" type="varchar(255)" null="YES" default="" extra=""/>
  <index key_name="PRIMARY" column_name="param" non_unique="0" Collation="A"/>
 </table>
</tovixdb>)xml");
    writeFile("data.xml", R"xml(<tovixdb version="7.6">
 <table name="misc">
  <row><field name="param" value="a"/><field name="val" value="it's &lt;1&gt;"/></row>
  <row><field name="param" value="b"/><field name="val" isnull="true"/></row>
 </table>
</tovixdb>)xml");
    admin().execute("create table misc (old int)");
    const ProgramRun result = run({"--import", "--schema-file=" + files_.file("schema.xml"),
                                   "--data-file=" + files_.file("data.xml")});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The entity-encoded value comes back decoded, and isnull="true" gives NULL rather than an
    // empty string.
    EXPECT_EQ(admin().rows("select param, val from misc order by param"),
              (std::vector<Row>{{"a", "it's <1>"}, {"b", std::nullopt}}));
}

// The second row repeats key "a" and the third names a column misc has not got; both are refused
// while the others load.
TEST_F(SchemaLiftDatabase, RefusedRowsMakeTheImportFail) {
    createSampleTables(admin());
    writeFile("data.xml", R"xml(<tovixdb version="7.6">
 <table name="misc">
  <row><field name="param" value="a"/><field name="val" value="1"/></row>
  <row><field name="param" value="a"/><field name="val" value="duplicate key"/></row>
  <row><field name="param" value="b"/><field name="nosuch" value="2"/></row>
  <row><field name="param" value="c"/><field name="val" value="3"/></row>
 </table>
</tovixdb>)xml");
    const ProgramRun result = run({"--import", "--data-file=" + files_.file("data.xml")});
    // One refused row is enough for exit code 1, even though the other rows were loaded.
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("Unable to import data row"), std::string::npos) << result.output;
    // The rows the database took are there all the same.
    EXPECT_EQ(admin().rows("select param, val from misc order by param"),
              (std::vector<Row>{{"a", "1"}, {"c", "3"}}));
}

// The first case fails on writing into a folder that does not exist, and the second fails on
// reading a file that does not exist. Each must exit with 1 and print the expected message.
TEST_F(SchemaLiftDatabase, ExportAndImportFailuresExitWithOne) {
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--export", "--data-file=" + files_.file("no/such/folder/kdx.xml")},
         "cannot find the path specified"},
        {{"--import", "--data-file=" + files_.file("missing.xml")}, "Unable to open"},
    };
    for (const auto& c : cases) {
        const ProgramRun result = run(c.arguments);
        // The last argument, the data file, labels the case in a failure.
        EXPECT_EQ(result.exitCode, 1) << c.arguments.back() << "\n" << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    }
}

void createUpgradeHistory(tovix::test::AdminConnection& db) {
    // mu is nullable, so history rows written before MU versions were recorded can hold NULL
    // there.
    db.execute("create table upgrade_history (id int auto_increment primary key, "
               "upgrade_date datetime, version_info varchar(50), mu varchar(50) null)");
}

// Trace of the runs against the seeded row (11.6.4, NULL). Run one adds (12.1.9, "3"). Run two
// gives the same pair in another option order and adds nothing. Run three adds (12.1.9, ""). Run
// four's empty MU matches the NULL row and adds nothing. Run five adds the quoted pair, stored
// exactly as given, and run six repeats it. That leaves four rows.
TEST_F(SchemaLiftDatabase, SaveUpgradeHistoryRecordsEachVersionPairOnce) {
    createUpgradeHistory(admin());
    admin().execute("insert into upgrade_history (upgrade_date, version_info, mu) "
                    "values ('2019-01-01', '11.6.4', NULL)");
    const struct {
        std::vector<std::string> arguments;
    } runs[] = {
        {{"--save-upgrade-history", "--version=12.1.9", "--mu-version=3"}},
        {{"--save-upgrade-history", "--mu-version=3", "--version=12.1.9"}}, // again: no new row
        {{"--save-upgrade-history", "--version=12.1.9"}},                   // another MU version
        {{"--save-upgrade-history", "--version=11.6.4"}}, // an empty MU matches NULL
        {{"--save-upgrade-history", "--version=12.1'9\\", "--mu-version=x' OR '1'='1"}},
        {{"--save-upgrade-history", "--version=12.1'9\\", "--mu-version=x' OR '1'='1"}},
    };
    for (const auto& r : runs) {
        const ProgramRun result = run(r.arguments);
        // arguments[1] is the first option and labels the run.
        EXPECT_EQ(result.exitCode, 0) << r.arguments[1] << "\n" << result.output;
    }
    EXPECT_EQ(admin().rows("select version_info, mu from upgrade_history order by id"),
              (std::vector<Row>{{"11.6.4", std::nullopt},
                                {"12.1.9", "3"},
                                {"12.1.9", ""},
                                {"12.1'9\\", "x' OR '1'='1"}}));
    // Both new 12.1.9 rows carry the time of the run, so the upgrade date is set when the row is
    // written.
    EXPECT_EQ(admin().value("select count(*) from upgrade_history where version_info = '12.1.9' "
                            "and upgrade_date > now() - interval 1 hour"),
              "2");
}

// No --version is given, so the version must come from the service's PANEL_VERSION setting.
TEST_F(SchemaLiftDatabase, SaveUpgradeHistoryTakesTheProductVersionFromTheService) {
    createUpgradeHistory(admin());
    auto withVersion = settings();
    withVersion[L"PANEL_VERSION"] = L"12.1.7";
    restartService(withVersion, {{L"pwd", L"unused"}});
    const ProgramRun result = run({"--save-upgrade-history", "--mu-version=2"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(admin().rows("select version_info, mu from upgrade_history"),
              (std::vector<Row>{{"12.1.7", "2"}}));
}

TEST_F(SchemaLiftDatabase, SaveUpgradeHistoryFailuresExitWithOne) {
    // No table: the block logs the failure under its own place.
    const ProgramRun noTable = run({"--save-upgrade-history", "--version=12.1.9"});
    EXPECT_EQ(noTable.exitCode, 1) << noTable.output;
    // In ECMAScript [^] matches any character, newlines included. The output must end with the
    // place of the failed step.
    EXPECT_TRUE(std::regex_search(
        noTable.output,
        std::regex("doesn't exist\n[^]*   at Updating upgrade history\\(UpdateUpgradeHistory "
                   "line \\d+\\)$")))
        << noTable.output;

    // No service to name the product version: nothing is written.
    createUpgradeHistory(admin());
    // A service with no settings and no secrets.
    restartService({}, {});
    // Without --version and with no version from the service, the run fails before writing a row.
    const ProgramRun noVersion = run({"--save-upgrade-history"});
    EXPECT_EQ(noVersion.exitCode, 1) << noVersion.output;
    EXPECT_EQ(admin().value("select count(*) from upgrade_history"), "0");
}

// The target named here is the panel's current database, so the switch must stop before touching
// anything.
TEST_F(SchemaLiftDatabase, SwitchToTheDatabaseInUseIsRefusedAndNothingChanges) {
    createSampleTables(admin());
    const std::vector<Row> before = admin().rows("select * from misc order by param");
    const ProgramRun result =
        run({"--switch-tovix-database", "--host=" + server().host,
             "--port=" + std::to_string(server().port), "--db=" + databaseName(),
             "--login=" + server().login, "--password=" + server().password});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("is the one the panel uses now"), std::string::npos)
        << result.output;
    // The password given on the command line must not be echoed in any message.
    EXPECT_EQ(result.output.find(server().password), std::string::npos) << result.output;
    EXPECT_EQ(admin().rows("select * from misc order by param"), before);
}

// The product's schema of the sample tables, where the switch reads it.
const char* const kSampleSchema = R"xml(<tovixdb version="7.6">
 <table name="misc">
  <column name="param" type="varchar(100)" null="NO" default="" extra=""/>
  <column name="val" type="text" null="YES" default="" extra=""/>
  <index key_name="PRIMARY" column_name="param" non_unique="0" Collation="A"/>
 </table>
 <table name="clients">
  <column name="id" type="int(11)" null="NO" default="" extra="auto_increment"/>
  <column name="login" type="varchar(50)" null="YES" default="" extra=""/>
  <column name="created" type="datetime" null="YES" default="" extra=""/>
  <index key_name="PRIMARY" column_name="id" non_unique="0" Collation="A"/>
 </table>
</tovixdb>)xml";

// The switch reads the schema from root/admin/db/kdxdb.xml, copies the panel's tables into an
// empty scratch database, and points the service at it.
TEST_F(SchemaLiftDatabase, SwitchMovesThePanelDatabaseAndTheServiceFollows) {
    createSampleTables(admin());
    // The scripted service is created with demand start and is not started here, so finding it
    // active later shows the switch started it.
    tovix::test::createScriptedService(L"tovixsrv");
    std::filesystem::create_directories(files_.file("root/admin/db"));
    writeFile("root/admin/db/kdxdb.xml", kSampleSchema);
    tovix::test::ScratchDatabase target;

    const ProgramRun result =
        run({"--switch-tovix-database", "--host=" + server().host,
             "--port=" + std::to_string(server().port), "--db=" + target.name(),
             "--login=" + server().login, "--password=" + server().password});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // A separate connection to the target database, so its rows can be compared with the source's.
    tovix::test::AdminConnection moved(target.name());
    for (const char* query :
         {"select * from misc order by param", "select * from clients order by id"})
        EXPECT_EQ(moved.rows(query), admin().rows(query)) << query;
    // The service now reports the target as its database name.
    EXPECT_EQ(TovixSrvClient::getInstance().getString(L"mySQLDBName"),
              wstr(target.name(), CP_UTF8));
    EXPECT_TRUE(service::isActive(L"tovixsrv"));
    EXPECT_EQ(result.output.find(server().password), std::string::npos) << result.output;
}

} // namespace
