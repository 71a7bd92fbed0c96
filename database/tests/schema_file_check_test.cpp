// A schema import that makes the database anew drops it first: a schema file it cannot take
// whole is refused before that, so the database keeps its tables and rows.
#include "database/xml/tests/xml_test_files.h"
#include "platform/com_error.h"
#include "provider_fixture.h"
#include "runtime/vexception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovix::test {
namespace {

// The kept database is made over a separate admin connection with one misc row. Each case passes
// ImportSchema a bad file with the flag that makes the database anew, and the row must survive.
TEST_F(ProviderTest, ABadSchemaFileIsRefusedBeforeTheDatabaseIsDropped) {
    const std::string kept = databaseName() + "_kept";
    struct Cleanup {
        AdminConnection& admin;
        std::string database;
        // The destructor drops the kept database even when a failed assertion ends the test early.
        ~Cleanup() { admin.execute("drop database if exists `" + database + "`"); }
    } cleanup{admin(), kept};
    admin().execute("create database `" + kept + "`");
    AdminConnection(kept).execute("create table misc (param varchar(32), val varchar(32))");
    AdminConnection(kept).execute("insert into misc values ('kept', 'as it was')");

    XmlFiles files;
    const struct {
        const char* name;
        const char* xml; // null: no file at all
        const wchar_t* problem;
    } cases[] = {
        {"cut short",
         "<?xml version=\"1.0\"?>\n<tovixdb version=\"7.6\">\n <table name=\"misc\">\n"
         "  <column name=\"param\" type=\"varchar(32)\"",
         L"cannot be imported"},
        {"not XML", "CREATE TABLE misc (param int);\n", L"cannot be imported"},
        {"two roots", "<tovixdb/><tovixdb/>", L"cannot be imported"},
        {"missing", nullptr, L""},
    };
    const auto& server = mariaDbServer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For the missing case a path is built but no file is written.
        const std::wstring file =
            c.xml != nullptr ? files.write("bad.xml", c.xml) : files.path("missing.xml");
        MySQLDatabaseProvider importer;
        bool refused = false;
        // In the missing case the problem text is empty, which any message contains, so only the
        // refusal itself is checked.
        try {
            importer.ImportSchema(file, w(server.host), w(kept), w(server.login),
                                  w(server.password), static_cast<int>(server.port), L"", true, L"",
                                  L"");
        } catch (const vexception& e) {
            refused = true;
            EXPECT_NE(e.message().find(c.problem), std::wstring::npos) << e.message();
        } catch (const _com_error&) {
            refused = true; // the file cannot be read: the reader's error
        }
        EXPECT_TRUE(refused) << "the file was imported";
        // The table must still hold exactly its one original row, which shows the database was
        // neither dropped nor made anew.
        EXPECT_EQ(AdminConnection(kept).rows("select * from misc"),
                  (std::vector<Row>{{"kept", "as it was"}}))
            << "the database was dropped";
    }
}

} // namespace
} // namespace tovix::test
