// The Jet provider end to end on a real database file through the ODBC driver, and its table
// XML export loaded into the test server.
#include "database/jet_provider.h"
#include "database/mssql_provider.h"
#include "database/mysql_provider.h"
#include "database/table_xml.h"
#include "database/vdatabase.h"
#include "database/xml/vxml.h"

#include "platform/path_map.h"
#include "platform/text.h"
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

// Converts UTF-8 test text to the wide strings the providers take.
std::wstring w(const std::string& text) {
    return wstr(text, CP_UTF8);
}

class JetProviderTest : public tovix::test::MariaDbTest {
protected:
    // A service process is started with PRODUCT_ROOT_D pointing at the temporary root, and the
    // database file sits in admin/db under it.
    void SetUp() override {
        MariaDbTest::SetUp();
        std::filesystem::create_directories(root.file("admin/db"));
        service = std::make_unique<tovixsrv::ServiceProcess>(
            tovixsrv::ServiceProcess::Config{{{L"PRODUCT_ROOT_D", w(root.path())}}, {}, {}, {}});
        databaseFile = root.file("admin/db/kdx.db");
        std::ofstream(databaseFile).flush(); // an empty file is an empty database
        try {
            // The host is empty and the credentials are placeholders; the tests below show that a
            // local file is opened whatever these are.
            jet.connect(L"", w(databaseFile), L"ignored", L"ignored", 0, L"");
            jet.execute(L"create table misc (param varchar(245) primary key, val varchar(255))");
            jet.execute(L"create table ms_jet_counter (id integer primary key, val int)");
        } catch (const vexception& e) {
            FAIL() << testing::PrintToString(e.toString());
        }
    }
    // Tears down in the reverse order of SetUp: the connection first, then the service process.
    void TearDown() override {
        jet.disconnect();
        service.reset();
        MariaDbTest::TearDown();
    }

    // Returns the first column of every row as text, with NULL spelled "NULL" so it differs from
    // an empty string.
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
    // The driver's temporary folder is the one holding the database file, and both TEMP and TMP
    // point at it.
    const std::string folder = platform::windowsToNativePath(jetTempDirectory());
    EXPECT_EQ(std::filesystem::path(folder), std::filesystem::path(root.file("admin/db")));
    EXPECT_EQ(std::getenv("TEMP"), folder);
    EXPECT_EQ(std::getenv("TMP"), folder);

    JetDatabaseProvider local;
    // "localhost" as the host reaches the same local file.
    local.connect(L"localhost", w(databaseFile), L"", L"", 0, L"");
    EXPECT_TRUE(local.tableExists(L"misc"));
}

TEST_F(JetProviderTest, AMissingFileIsNotCreated) {
    JetDatabaseProvider other;
    const std::string missing = root.file("admin/db/missing.db");
    try {
        // Connecting to a path with no file must fail rather than create one.
        other.connect(L"", w(missing), L"", L"", 0, L"");
        FAIL() << "no error";
    } catch (const vexception& e) {
        EXPECT_FALSE(e.message().empty());
        ASSERT_EQ(e.places().size(), 2u);
        // The second place names the connection string with the path.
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
    // The name is in single quotes with doubled quotes of both kinds. It reads back with one of
    // each, as the first expected value shows. The backquoted table name is accepted too.
    jet.execute(L"insert into `vals` (id, name, amount, made) values (1, 'O''Neil \"\"x\"\"', "
                L"1.5, '2012-03-04 05:06:07.890')");
    // A double-quoted value is taken as text.
    jet.execute(L"insert into vals (id, name) values (2, \"k\u00e4y\")");
    jet.execute(L"insert into vals (id, name) values (3, '')");
    EXPECT_EQ(column(L"select name from vals order by id"),
              (std::vector<std::wstring>{L"O'Neil \"x\"", L"k\u00e4y", L""}));
    EXPECT_EQ(column(L"select amount from vals order by id"),
              (std::vector<std::wstring>{L"1.5", L"NULL", L"NULL"}));
    // The stored fraction of a second is dropped on reading.
    EXPECT_EQ(column(L"select made from vals where id = 1"),
              (std::vector<std::wstring>{L"2012-03-04 05:06:07"}));
    EXPECT_EQ(column(L"select max(`id`) from `vals`"), (std::vector<std::wstring>{L"3"}));

    VRecordSet rows(jet.query(L"select * from vals order by id"));
    EXPECT_EQ(rows->rowCount(), 3);
    EXPECT_EQ(rows->fieldIndex(L"made"), 3);
    EXPECT_TRUE(log.has(L"ADO open recordset: select * from vals order by id"));

    jet.execute(L"insert into vals (id, name) values (10, 'ten')");
    // The last insert id is the key given explicitly, 10, even though it skips numbers.
    EXPECT_EQ(jet.lastInsertId(), 10);

    try {
        jet.query(L"select x from nowhere");
        FAIL() << "no error";
    } catch (const vexception& e) {
        EXPECT_NE(e.message().find(L"nowhere"), std::wstring::npos)
            << testing::PrintToString(e.message());
        // The error names the missing table, and its innermost place is the recordset open.
        EXPECT_EQ(e.places().at(0).function, "VADORecordSet::open");
    }
}

TEST_F(JetProviderTest, TableExistsAsksTheCatalog) {
    EXPECT_TRUE(jet.tableExists(L"misc"));
    // The lookup ignores case: "MISC" finds misc.
    EXPECT_TRUE(jet.tableExists(L"MISC"));
    EXPECT_FALSE(jet.tableExists(L"clients"));
}

TEST_F(JetProviderTest, NextIdNeverHandsOutAKeyTwice) {
    // Keys come from one counter shared by all tables: clients gets 1, limits 2, clients again 3.
    // ms_jet_counter holds a single row with the last key handed out.
    EXPECT_EQ(jet.nextId(L"clients", L"id"), 1);
    EXPECT_EQ(jet.nextId(L"limits", L"id"), 2);
    EXPECT_EQ(column(L"select id from ms_jet_counter"), (std::vector<std::wstring>{L"2"}));
    EXPECT_EQ(jet.nextId(L"clients", L"id"), 3);
}

TEST_F(JetProviderTest, ReplaceKeepsTheOldRowWhenTheInsertIsRefused) {
    jet.execute(L"create table kv (k varchar(10) primary key, v varchar(10) not null)");
    jet.execute(L"insert into kv values ('a', 'old')");
    // Delete and insert run as one unit, so the refused NULL leaves the old row in place and no
    // transaction stays open.
    EXPECT_THROW(
        jet.replace(L"delete from kv where k = 'a'", L"insert into kv (k, v) values ('a', NULL)"),
        vexception);
    EXPECT_EQ(column(L"select v from kv"), (std::vector<std::wstring>{L"old"}));
    EXPECT_EQ(jet.transactionLevel(), 0);
    jet.replace(L"delete from kv where k = 'a'", L"insert into kv (k, v) values ('a', 'new')");
    EXPECT_EQ(column(L"select v from kv"), (std::vector<std::wstring>{L"new"}));
}

TEST_F(JetProviderTest, PathsThatNameNoFileAreRefused) {
    // In-memory names are refused in each spelling, including an upper-case prefix with a query;
    // the provider stays disconnected.
    for (const wchar_t* path : {L":memory:", L"file::memory:", L"FILE:x.db?mode=memory"}) {
        JetDatabaseProvider other;
        try {
            other.connect(L"", path, L"", L"", 0, L"");
            FAIL() << "no error for " << platform::wideToUtf8(path);
        } catch (const vexception& e) {
            EXPECT_NE(e.toString().find(L"names no database file"), std::wstring::npos)
                << testing::PrintToString(e.toString());
        }
        EXPECT_FALSE(other.isConnected());
    }
}

TEST_F(JetProviderTest, AnyUnicodeTextAndPathWorks) {
    // The text mixes a character outside the Basic Multilingual Plane with other non-ASCII
    // characters, and the file and folder names are non-ASCII UTF-8.
    const std::wstring emoji = L"x\U0001F600y \u65E5\u672C \u20AC";
    for (const char* name :
         {"\xE2\x82\xAC.db", "\xE6\x97\xA5.db", "k\xC3\xA4y \xF0\x9F\x98\x80.db"}) {
        const std::string folder = root.file("d\xC3\xA9p\xC3\xB4t \xE6\x97\xA5");
        std::filesystem::create_directories(folder);
        const std::string file = folder + "/" + name;
        std::ofstream(file).flush();
        JetDatabaseProvider other;
        try {
            other.connect(L"", w(file), L"", L"", 0, L"");
            other.execute(L"create table t (v text)");
            other.execute(L"insert into t values ('" + emoji + L"')");
            // A literal and a stored value must both come back unchanged, and so must the column
            // name.
            VRecordSet literal(other.query(L"select '" + emoji + L"' as v"));
            ASSERT_TRUE(literal.next());
            EXPECT_EQ(literal.get(0), emoji);
            VRecordSet stored(other.query(L"select v from t where v = '" + emoji + L"'"));
            ASSERT_TRUE(stored.next());
            EXPECT_EQ(stored.get(0), emoji);
            EXPECT_EQ(stored->fieldName(0), L"v");
        } catch (const vexception& e) {
            FAIL() << name << ": " << testing::PrintToString(e.toString());
        }
        // The driver's messages come back whole as well.
        try {
            // The error for a non-ASCII table name must quote that name whole.
            other.query(L"select * from \u8868\U0001F600");
            FAIL() << "no error";
        } catch (const vexception& e) {
            EXPECT_NE(e.message().find(L"\u8868\U0001F600"), std::wstring::npos)
                << testing::PrintToString(e.message());
        }
    }
}

TEST_F(JetProviderTest, DatesReadInTheFormsStoredAndNothingElse) {
    jet.execute(L"create table events (id integer primary key, at datetime)");
    const struct {
        const wchar_t* stored;
        const wchar_t* read;
    } accepted[] = {
        {L"2012-03-04", L"2012-03-04 00:00:00"},
        {L"2012-03-04 05:06", L"2012-03-04 05:06:00"},
        {L"2012-03-04 05:06:07", L"2012-03-04 05:06:07"},
        {L"2012-03-04T05:06:07", L"2012-03-04 05:06:07"},
        {L"2012-03-04T05:06:07.123456", L"2012-03-04 05:06:07"},
        {L"2012-03-04 05:06:07Z", L"2012-03-04 05:06:07"},
        // A zone gives the moment in UTC, as the file database's own functions do.
        {L"2012-03-04T01:06:07+02:00", L"2012-03-03 23:06:07"},
        {L"2012-12-31 23:30:00-0100", L"2013-01-01 00:30:00"},
        {L"2012-02-29 12:00:00", L"2012-02-29 12:00:00"},
    };
    for (const auto& c : accepted) {
        jet.execute(L"delete from events");
        jet.execute(std::wstring(L"insert into events values (1, '") + c.stored + L"')");
        EXPECT_EQ(column(L"select at from events"), std::vector<std::wstring>{c.read}) << c.stored;
    }
    // These values are stored without error, but reading them throws. The refused forms are a
    // trailing word, an hour alone, a day that does not exist, hour 24, another date order, an
    // empty value and a one-digit offset.
    for (const wchar_t* refused :
         {L"2012-03-04 junk", L"2012-03-04T05", L"2011-02-29", L"2012-03-04 24:00:00",
          L"04.03.2012", L"", L"2012-03-04 05:06:07+2"}) {
        jet.execute(L"delete from events");
        jet.execute(std::wstring(L"insert into events values (1, '") + refused + L"')");
        try {
            column(L"select at from events");
            FAIL() << "read " << platform::wideToUtf8(refused);
        } catch (const vexception& e) {
            const std::wstring text = e.toString();
            // The error names the column, the table and the stored value.
            EXPECT_NE(text.find(std::wstring(L"column at of the table events holds \"") + refused +
                                L"\""),
                      std::wstring::npos)
                << testing::PrintToString(text);
        }
    }
}

TEST_F(JetProviderTest, TheExportLoadsIntoTheServer) {
    jet.execute(L"insert into misc values ('a', 'k\u00e4y <x> & \"q\"')");
    jet.execute(L"insert into misc values ('b', NULL)");
    jet.execute(L"insert into misc values ('c', '')");
    jet.execute(L"insert into ms_jet_counter values (5, 0)");
    jet.execute(L"create view misc_view as select * from misc");
    // A key the file database counts itself, in a table of its own (sqlite_sequence).
    jet.execute(L"create table items (id integer primary key autoincrement, name text)");
    jet.execute(L"insert into items (name) values ('x😀y')");

    const std::string file = root.file("export.xml");
    // The export file must leave out the view, the counter table and any table whose name starts
    // with sqlite_.
    exportDatabase(jet, w(file));
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("misc_view"), std::string::npos) << "only tables are exported";
    EXPECT_EQ(text.find("ms_jet_counter"), std::string::npos);
    EXPECT_EQ(text.find("sqlite_"), std::string::npos) << text;

    XmlDocument document = vxmlLoadXML(L"<tovixdb version=\"7.6\"/>");
    // Exporting into a document marks NULL values with isnull="true".
    jet.exportAllTables(document);
    const std::wstring xml = document.xml();
    EXPECT_NE(xml.find(L"<table name=\"misc\">"), std::wstring::npos) << xml;
    EXPECT_NE(xml.find(L"isnull=\"true\""), std::wstring::npos) << xml;
    EXPECT_EQ(xml.find(L"misc_view"), std::wstring::npos) << xml;

    admin().execute("create table misc (param varchar(245) primary key, val varchar(255))");
    admin().execute("create table ms_jet_counter (id int unsigned auto_increment primary key, "
                    "val int)");
    // The items text column uses utf8mb4 so the four-byte character survives the load.
    admin().execute("create table items (id int primary key, name text character set utf8mb4)");
    MySQLDatabaseProvider mysql;
    const auto& server = tovix::test::mariaDbServer();
    // Loads the exported file into the test server's database through the MySQL provider.
    mysql.ImportData(w(file), w(server.host), w(databaseName()), w(server.login),
                     w(server.password), static_cast<int>(server.port), L"");
    // NULL stays NULL and the empty string stays empty after the round trip.
    EXPECT_EQ(admin().rows("select param, val from misc order by param"),
              (std::vector<Row>{{"a", "k\xC3\xA4y <x> & \"q\""}, {"b", std::nullopt}, {"c", ""}}));
    EXPECT_EQ(admin().rows("select id, name from items"),
              (std::vector<Row>{{"1", "x\xF0\x9F\x98\x80y"}}));
}

TEST(MSSQLDatabaseProvider, TheSqlServerDriverIsRegistered) {
    // Nothing listens on port 1: the driver itself must answer, not the driver manager.
    MSSQLDatabaseProvider provider;
    try {
        provider.connect(L"127.0.0.1,1", L"kdx", L"sa", L"Secret1", 0, L"");
        FAIL() << "no error";
    } catch (const vexception& e) {
        // Errors from the driver manager about a missing data source or library would mean the
        // driver was never loaded; neither may appear.
        EXPECT_EQ(e.message().find(L"Data source name not found"), std::wstring::npos)
            << testing::PrintToString(e.message());
        EXPECT_EQ(e.message().find(L"Can't open lib"), std::wstring::npos)
            << testing::PrintToString(e.message());
        // The password must not appear anywhere in the error.
        EXPECT_EQ(e.toString().find(L"Secret1"), std::wstring::npos);
    }
}

} // namespace
