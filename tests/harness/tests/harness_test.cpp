// The harness itself: the server has the settings the tests rely on, and every test case gets
// a database of its own.
#include "tests/harness/capturing_log.h"
#include "tests/harness/mariadb.h"

#include <cstdlib>

namespace tovix::test {
namespace {

// HarnessTest adds nothing, so each case gets MariaDbTest's fresh database and admin connection.
class HarnessTest : public MariaDbTest {};

TEST_F(HarnessTest, ServerHasTheDocumentedSettings) {
    auto row = admin().rows("select @@lower_case_table_names, @@sql_mode, @@character_set_server, "
                            "version()")[0];
    EXPECT_EQ(row[0], "1");
    EXPECT_EQ(row[1], "NO_ENGINE_SUBSTITUTION");
    EXPECT_EQ(row[2], "utf8mb3");
    // rfind from position 0 matches only at the start, so this checks that the version begins with
    // "10.11".
    EXPECT_EQ(row[3]->rfind("10.11", 0), 0u) << *row[3];
}

TEST_F(HarnessTest, EachTestGetsAnEmptyDatabaseNamedInTheEnvironment) {
    EXPECT_EQ(std::getenv("TOVIX_DB_NAME"), databaseName());
    EXPECT_EQ(admin().value("select database()"), databaseName());
    EXPECT_TRUE(admin().rows("show tables").empty());
    admin().execute("create table Misc (param varchar(245) not null primary key, val text)");
    // The lowercase pattern finds the table created as Misc because lower_case_table_names is 1,
    // as the first case checks.
    EXPECT_EQ(admin().rows("show tables like 'misc'").size(), 1u);
}

TEST_F(HarnessTest, TestAccountReadsTheMysqlDatabase) {
    EXPECT_TRUE(admin().value("select count(*) from mysql.user").has_value());
}

TEST(ScratchDatabaseTest, IsDroppedWhenItGoes) {
    std::string name;
    {
        ScratchDatabase database;
        name = database.name();
        AdminConnection admin;
        // The inner scope ends the ScratchDatabase object's life, so the second query shows that
        // its destructor dropped the database.
        EXPECT_EQ(admin.rows("show databases like '" + name + "'").size(), 1u);
    }
    AdminConnection admin;
    EXPECT_TRUE(admin.rows("show databases like '" + name + "'").empty());
}

TEST(CapturingLogHandlerTest, KeepsMessagesWhileRegistered) {
    CapturingLogHandler log;
    // The format and argument are joined before the handler stores the message, so the text
    // checked is "value 7".
    logMessage(LogLevel::Warning, L"value %d", 7);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].level, LogLevel::Warning);
    EXPECT_TRUE(log.has(L"value 7"));
}

TEST_F(HarnessTest, ThePanelFixtureLoadsInOneCallWithItsHostileValuesIntact) {
    // Each expectation is a raw byte sequence, a quote or backslash, or NULL, so it passes only if
    // the scripts and the connection keep every value exactly; the doubled quote in 'quote''s' is
    // SQL escaping.
    loadPreUpgradeDatabase(admin());
    EXPECT_EQ(admin().value("select pname from clients where login = 'anna'"),
              "Anna M\xC3\xBCller \xF0\x9F\x8E\x89");
    EXPECT_EQ(admin().value("select val from misc where param = 'symbols'"),
              "tick \xE2\x9C\x93 \\ \xC2\xAB\xE2\x82\xAC 5\xC2\xBB 'it\xE2\x80\x99s' "
              "<\xE6\x97\xA5\xE6\x9C\xAC> & \xE2\x9C\x97");
    EXPECT_EQ(admin().value("select val from misc where param = 'quote''s'"), "it's a \"test\"");
    EXPECT_EQ(admin().value("select val from misc where param = 'null_value'"), std::nullopt);
    // The explicit length of 7 keeps the embedded zero bytes, which a plain literal would cut at
    // the first one.
    EXPECT_EQ(admin().value("select data from sessions where login = 'anna'"),
              std::string("\x00\xFF\x10\xC3\x28\x9F\x00", 7));
}

} // namespace
} // namespace tovix::test
