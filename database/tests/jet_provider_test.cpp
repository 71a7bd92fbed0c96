// The Jet provider end to end on a real database file through the ODBC driver, and its table
// XML export loaded into the test server.
#include "database/jet_provider.h"
#include "database/mssql_provider.h"
#include "database/mysql_provider.h"
#include "database/table_xml.h"
#include "database/vdatabase.h"
#include "database/xml/vxml.h"

#include "platform/path_map.h"
#include "runtime/text.h"
#include "standins/tovixsrv/harness.h"
#include "tests/harness/capturing_log.h"
#include "tests/harness/mariadb.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

using tovix::test::Row;

std::wstring w(const std::string& text) {
    return wstr(text, CP_UTF8);
}

class JetProviderTest : public tovix::test::MariaDbTest {
protected:
    void SetUp() override {
        MariaDbTest::SetUp();
        std::filesystem::create_directories(root.file("admin/db"));
        service = std::make_unique<tovixsrv::ServiceProcess>(
            tovixsrv::ServiceProcess::Config{{{L"PRODUCT_ROOT_D", w(root.path())}}, {}, {}, {}});
        databaseFile = root.file("admin/db/kdx.db");
        std::ofstream(databaseFile).flush(); // an empty file is an empty database
        try {
            jet.connect(L"", w(databaseFile), L"ignored", L"ignored", 0, L"");
            jet.execute(L"create table misc (param varchar(245) primary key, val varchar(255))");
            jet.execute(L"create table ms_jet_counter (id integer primary key, val int)");
        } catch (const vexception& e) {
            FAIL() << testing::PrintToString(e.toString());
        }
    }
    void TearDown() override {
        jet.disconnect();
        service.reset();
        MariaDbTest::TearDown();
    }

    std::vector<std::wstring> column(const std::wstring& statement) {
        std::vector<std::wstring> values;
        VRecordSet rows(jet.query(statement));
        while (rows.next())
            values.push_back(rows->isNull(0, false) ? L"NULL" : rows.get(0));
        return values;
    }

    tovix::test::ScopedTempDir root;
    std::unique_ptr<tovixsrv::ServiceProcess> service;
    std::string databaseFile;
    JetDatabaseProvider jet;
    tovix::test::CapturingLogHandler log;
};

TEST_F(JetProviderTest, ConnectsToTheLocalFileAndKeepsTemporaryFilesBesideIt) {
    EXPECT_TRUE(jet.isConnected());
    const std::string folder = platform::windowsToNativePath(jetTempDirectory());
    EXPECT_EQ(std::filesystem::path(folder), std::filesystem::path(root.file("admin/db")));
    EXPECT_EQ(std::getenv("TEMP"), folder);
    EXPECT_EQ(std::getenv("TMP"), folder);

    JetDatabaseProvider local;
    local.connect(L"localhost", w(databaseFile), L"", L"", 0, L"");
    EXPECT_TRUE(local.tableExists(L"misc"));
}

TEST_F(JetProviderTest, AMissingFileIsNotCreated) {
    JetDatabaseProvider other;
    const std::string missing = root.file("admin/db/missing.db");
    try {
        other.connect(L"", w(missing), L"", L"", 0, L"");
        FAIL() << "no error";
    } catch (const vexception& e) {
        EXPECT_FALSE(e.message().empty());
        ASSERT_EQ(e.places().size(), 2u);
        EXPECT_EQ(e.places()[1].text, L"Unable to ADO conect with connection string: "
                                      L"Provider='Microsoft.Jet.OLEDB.4.0';Data Source=" +
                                          w(missing));
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(other.isConnected());
}

TEST_F(JetProviderTest, RunsStatementsAndReadsValuesAsText) {
    jet.execute(L"create table vals (id integer primary key, name varchar(64), amount real, "
                L"made datetime, blob_col blob)");
    jet.execute(L"insert into `vals` (id, name, amount, made) values (1, 'O''Neil \"\"x\"\"', "
                L"1.5, '2012-03-04 05:06:07.890')");
    jet.execute(L"insert into vals (id, name) values (2, \"k\u00e4y\")");
    jet.execute(L"insert into vals (id, name) values (3, '')");
    EXPECT_EQ(column(L"select name from vals order by id"),
              (std::vector<std::wstring>{L"O'Neil \"x\"", L"k\u00e4y", L""}));
    EXPECT_EQ(column(L"select amount from vals order by id"),
              (std::vector<std::wstring>{L"1.5", L"NULL", L"NULL"}));
    EXPECT_EQ(column(L"select made from vals where id = 1"),
              (std::vector<std::wstring>{L"2012-03-04 05:06:07"}));
    EXPECT_EQ(column(L"select max(`id`) from `vals`"), (std::vector<std::wstring>{L"3"}));

    VRecordSet rows(jet.query(L"select * from vals order by id"));
    EXPECT_EQ(rows->rowCount(), 3);
    EXPECT_EQ(rows->fieldIndex(L"made"), 3);
    EXPECT_TRUE(log.has(L"ADO open recordset: select * from vals order by id"));

    jet.execute(L"insert into vals (id, name) values (10, 'ten')");
    EXPECT_EQ(jet.lastInsertId(), 10);

    try {
        jet.query(L"select x from nowhere");
        FAIL() << "no error";
    } catch (const vexception& e) {
        EXPECT_NE(e.message().find(L"nowhere"), std::wstring::npos)
            << testing::PrintToString(e.message());
        EXPECT_EQ(e.places().at(0).function, "VADORecordSet::open");
    }
}

TEST_F(JetProviderTest, TableExistsAsksTheCatalog) {
    EXPECT_TRUE(jet.tableExists(L"misc"));
    EXPECT_TRUE(jet.tableExists(L"MISC"));
    EXPECT_FALSE(jet.tableExists(L"clients"));
}

TEST_F(JetProviderTest, NextIdNeverHandsOutAKeyTwice) {
    EXPECT_EQ(jet.nextId(L"clients", L"id"), 1);
    EXPECT_EQ(jet.nextId(L"limits", L"id"), 2);
    EXPECT_EQ(column(L"select id from ms_jet_counter"), (std::vector<std::wstring>{L"2"}));
    EXPECT_EQ(jet.nextId(L"clients", L"id"), 3);
}

TEST_F(JetProviderTest, ReplaceKeepsTheOldRowWhenTheInsertIsRefused) {
    jet.execute(L"create table kv (k varchar(10) primary key, v varchar(10) not null)");
    jet.execute(L"insert into kv values ('a', 'old')");
    EXPECT_THROW(
        jet.replace(L"delete from kv where k = 'a'", L"insert into kv (k, v) values ('a', NULL)"),
        vexception);
    EXPECT_EQ(column(L"select v from kv"), (std::vector<std::wstring>{L"old"}));
    EXPECT_EQ(jet.transactionLevel(), 0);
    jet.replace(L"delete from kv where k = 'a'", L"insert into kv (k, v) values ('a', 'new')");
    EXPECT_EQ(column(L"select v from kv"), (std::vector<std::wstring>{L"new"}));
}

TEST_F(JetProviderTest, TheExportLoadsIntoTheServer) {
    jet.execute(L"insert into misc values ('a', 'k\u00e4y <x> & \"q\"')");
    jet.execute(L"insert into misc values ('b', NULL)");
    jet.execute(L"insert into misc values ('c', '')");
    jet.execute(L"insert into ms_jet_counter values (5, 0)");
    jet.execute(L"create view misc_view as select * from misc");

    const std::string file = root.file("export.xml");
    exportDatabase(jet, w(file));
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("misc_view"), std::string::npos) << "only tables are exported";
    EXPECT_EQ(text.find("ms_jet_counter"), std::string::npos);

    XmlDocument document = vxmlLoadXML(L"<tovixdb version=\"7.6\"/>");
    jet.exportAllTables(document);
    const std::wstring xml = document.xml();
    EXPECT_NE(xml.find(L"<table name=\"misc\">"), std::wstring::npos) << xml;
    EXPECT_NE(xml.find(L"isnull=\"true\""), std::wstring::npos) << xml;
    EXPECT_EQ(xml.find(L"misc_view"), std::wstring::npos) << xml;

    admin().execute("create table misc (param varchar(245) primary key, val varchar(255))");
    admin().execute("create table ms_jet_counter (id int unsigned auto_increment primary key, "
                    "val int)");
    MySQLDatabaseProvider mysql;
    const auto& server = tovix::test::mariaDbServer();
    mysql.ImportData(w(file), w(server.host), w(databaseName()), w(server.login),
                     w(server.password), static_cast<int>(server.port), L"");
    EXPECT_EQ(admin().rows("select param, val from misc order by param"),
              (std::vector<Row>{{"a", "k\xC3\xA4y <x> & \"q\""}, {"b", std::nullopt}, {"c", ""}}));
}

TEST(MSSQLDatabaseProvider, TheSqlServerDriverIsRegistered) {
    // Nothing listens on port 1: the driver itself must answer, not the driver manager.
    MSSQLDatabaseProvider provider;
    try {
        provider.connect(L"127.0.0.1,1", L"kdx", L"sa", L"Secret1", 0, L"");
        FAIL() << "no error";
    } catch (const vexception& e) {
        EXPECT_EQ(e.message().find(L"Data source name not found"), std::wstring::npos)
            << testing::PrintToString(e.message());
        EXPECT_EQ(e.message().find(L"Can't open lib"), std::wstring::npos)
            << testing::PrintToString(e.message());
        EXPECT_EQ(e.toString().find(L"Secret1"), std::wstring::npos);
    }
}

} // namespace
