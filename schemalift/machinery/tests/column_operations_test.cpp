// Column, index and action operations, default values and the step connection on the panel
// database: the exact statements, and a second run that changes nothing.
#include "machinery_fixture.h"

#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/column_operations.h"
#include "schemalift/machinery/default_values.h"
#include "tests/support/raised_message.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tovix::test {
namespace {

class ColumnOperationsTest : public MachineryTest {
protected:
    // Runs the base fixture's SetUp before the load, so every test here starts from the
    // pre-upgrade database that loadPreUpgradeDatabase puts in place through admin().
    void SetUp() override {
        MachineryTest::SetUp();
        loadPreUpgradeDatabase(admin());
    }
    // Reads through admin() and returns each result row as a Row of strings, so the expectations
    // compare plain text.
    std::vector<Row> rowsOf(const std::string& sql) { return admin().rows(sql); }
    // Shared by the two default-value tests below: one runs it on the tables as loaded, the other
    // after adding unique keys.
    void expectDefaultValuesOnlyWhereThereIsNone();
};

// The MODIFY and SET DEFAULT statements are sent again on the second run, while the index and
// action operations look first and add only what is missing.
TEST_F(ColumnOperationsTest, EachOperationSendsItsStatementAndASecondRunAddsNothing) {
    KDXDatabase db;
    const ColumnPairList columns = {{L"cname", L"varchar(300) NULL"},
                                    {L"email", L"varchar(300) NULL"}};
    const ColumnPairList indexes = {{L"dom_id", L"dom_id"}, {L"account_id", L"account_id"}};
    // Clears the log first, so statements() returns only this run's statements, in the order they
    // were sent.
    auto runAll = [&] {
        log->clear();
        // The two flags shape the tail of the statement: (true, false) gives "NULL " with a
        // trailing space, and (false, true) on the next line gives "NOT NULL AUTO_INCREMENT".
        modifyColumn(db, L"misc", L"val", L"varchar(512) CHARACTER SET utf8mb4", true, false);
        modifyColumn(db, L"ServiceNodes", L"id", L"int(10) unsigned", false, true);
        // Both pairs go into a single ALTER TABLE, joined by commas, as the third expected
        // statement shows.
        modifyColumns(db, L"clients", columns);
        setColumnDefault(db, L"clients", L"status", L"0");
        addIndex(db, L"domains", L"cl_id", L"cl_id");
        addIndexes(db, L"mail", indexes);
        // The apostrophes in the name and the description come out as \' in both the lookup and
        // the INSERT.
        addAction(db, L"it's_new", L"Descr 'quoted'", L"true");
        return statements();
    };
    // Sent on every run, so they head the expected lists of both runs.
    const std::vector<std::wstring> alterations = {
        L"ALTER TABLE `misc` MODIFY `val` varchar(512) CHARACTER SET utf8mb4 NULL ",
        L"ALTER TABLE `ServiceNodes` MODIFY `id` int(10) unsigned NOT NULL AUTO_INCREMENT",
        L"ALTER TABLE `clients`  MODIFY `cname` varchar(300) NULL, MODIFY `email` varchar(300) "
        L"NULL",
        L"ALTER TABLE `clients` ALTER `status` SET DEFAULT '0'",
    };
    // First run: `domains` lacks cl_id and gets an ADD, `mail` already has dom_id so no ADD
    // follows its lookup, and account_id is added. The action is looked up and then inserted.
    std::vector<std::wstring> first = alterations;
    first.insert(first.end(),
                 {
                     L"SHOW INDEXES FROM `domains` WHERE Key_name = 'cl_id'",
                     L"ALTER TABLE `domains` ADD  INDEX `cl_id` (`cl_id`)",
                     L"SHOW INDEXES FROM `mail` WHERE Key_name = 'dom_id'",
                     L"SHOW INDEXES FROM `mail` WHERE Key_name = 'account_id'",
                     L"ALTER TABLE `mail`  ADD INDEX `account_id` (`account_id`)",
                     L"SELECT id FROM actions WHERE name = 'it\\'s_new'",
                     L"INSERT INTO actions (name, descr, enabled) VALUES('it\\'s_new', "
                     L"'Descr \\'quoted\\'', 'true')",
                 });
    EXPECT_EQ(runAll(), first);

    // Second run: only the lookups remain, because the first run added the missing index and the
    // action.
    std::vector<std::wstring> second = alterations;
    second.insert(second.end(), {
                                    L"SHOW INDEXES FROM `domains` WHERE Key_name = 'cl_id'",
                                    L"SHOW INDEXES FROM `mail` WHERE Key_name = 'dom_id'",
                                    L"SHOW INDEXES FROM `mail` WHERE Key_name = 'account_id'",
                                    L"SELECT id FROM actions WHERE name = 'it\\'s_new'",
                                });
    EXPECT_EQ(runAll(), second);
    EXPECT_TRUE(errors().empty());

    // The stored row holds the plain quotes, so the escaping reached only the statement text.
    EXPECT_EQ(rowsOf("select descr, enabled from actions where name = 'it''s_new'"),
              (std::vector<Row>{{"Descr 'quoted'", "true"}}));
    // A column_type of varchar(512) and an is_nullable of YES confirm that the first flag produced
    // NULL.
    EXPECT_EQ(rowsOf("select column_type, is_nullable from information_schema.columns where "
                     "table_schema = database() and table_name = 'misc' and column_name = 'val'"),
              (std::vector<Row>{{"varchar(512)", "YES"}}));
    // A count of 1 shows the index was added once, although two runs looked for it.
    EXPECT_EQ(rowsOf("select count(*) from information_schema.statistics where table_schema = "
                     "database() and table_name = 'mail' and index_name = 'account_id'"),
              (std::vector<Row>{{"1"}}));
}

// The empty list is refused before the server is reached: the message contains "empty" and no
// statement is logged.
TEST_F(ColumnOperationsTest, AnEmptyColumnListIsRefusedWithoutAStatement) {
    KDXDatabase db;
    log->clear();
    EXPECT_NE(raisedMessage([&] { modifyColumns(db, L"clients", {}); }).find(L"empty"),
              std::wstring::npos);
    EXPECT_TRUE(statements().empty());
}

TEST_F(ColumnOperationsTest, ARedefinitionThatWouldCutOrBlankHeldValuesChangesNothing) {
    // The four names have 12 characters ('twelve chars'), 9 characters (the accented text), 4
    // characters (ab'c), and NULL. The cases below count their misfits from these.
    admin().execute("create table narrow (id int primary key, name varchar(40), kind "
                    "enum('a','b','c'), note varchar(40))");
    admin().execute("insert into narrow values (1, 'twelve chars', 'a', 'x'), "
                    "(2, 'ünïcödé ✓', 'c', NULL), (3, 'ab''c', 'b', NULL), (4, NULL, NULL, NULL)");
    // Ordered by position, so a change to any column's type or order makes the comparison fail.
    const auto definitions = [&] {
        return admin().rows("select column_name, column_type from information_schema.columns "
                            "where table_schema = database() and table_name = 'narrow' "
                            "order by ordinal_position");
    };
    const auto before = definitions();
    KDXDatabase db;
    struct Case {
        const char* what;
        std::function<void()> change;
        // Each named part is searched for on its own, so the order of parts in the message is not
        // checked.
        std::vector<std::wstring> named; // in the raised message; empty: the change goes through
    };
    // Traces: varchar(8) rejects the 12- and 9-character names, giving 2 rows. CHAR(11) rejects
    // only the 12-character one, giving 1 row, because the accented text counts 9 characters, not
    // its bytes. enum('a','b') rejects 'c'. ENUM('b','c') rejects 'a'.
    const Case cases[] = {
        {"a varchar shorter than two values",
         [&] { modifyColumn(db, L"narrow", L"name", L"varchar(8)", true, false); },
         {L"`narrow`", L"`name` (2 rows not fitting varchar(8))"}},
        {"a char shorter than one value (multibyte counted as characters)",
         [&] { modifyColumn(db, L"narrow", L"name", L"CHAR(11)", true, false); },
         {L"`name` (1 row not fitting CHAR(11))"}},
        {"an ENUM without a held value",
         [&] { modifyColumn(db, L"narrow", L"kind", L"enum('a','b')", true, false); },
         {L"`kind` (1 row not fitting enum('a','b'))"}},
        {"one pair of two does not fit: neither changes",
         [&] {
             // The note change to varchar(5) fits 'x', yet it is not applied, because the pair for
             // kind fails and the whole list is refused.
             modifyColumns(db, L"narrow",
                           {{L"note", L"varchar(5) NULL"}, {L"kind", L"ENUM('b', 'c') NULL"}});
         },
         {L"`kind` (1 row not fitting ENUM('b', 'c') NULL)"}},
    };
    // After each refusal the message must name each expected part and every column definition must
    // be unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring message = raisedMessage(c.change);
        for (const auto& part : c.named)
            EXPECT_NE(message.find(part), std::wstring::npos) << cstr(message, CP_UTF8);
        EXPECT_EQ(definitions(), before);
    }
    // Row 2 still holds its full multibyte name and its enum value, so no refused redefinition cut
    // anything.
    EXPECT_EQ(admin().rows("select name, kind from narrow where id = 2"),
              (std::vector<Row>{{"ünïcödé ✓", "c"}}));

    // Values that fit (NULL always does), types that cannot narrow, and a missing column whose
    // error is the server's own answer to the redefinition.
    modifyColumns(db, L"narrow",
                  {{L"name", L"varchar(12) NULL"},
                   {L"kind", L"enum('a','b','c','d')"},
                   {L"note", L"char(1)"},
                   {L"id", L"int(10) unsigned NOT NULL"}});
    // 'twelve chars' is exactly 12 characters, so varchar(12) takes it. Ids 1 to 4 fit unsigned.
    // Adding 'd' to the enum loses no value.
    EXPECT_EQ(definitions(), (std::vector<Row>{{"id", "int(10) unsigned"},
                                               {"name", "varchar(12)"},
                                               {"kind", "enum('a','b','c','d')"},
                                               {"note", "char(1)"}}));
    // The check passes a column that does not exist, and the failure comes from the server's
    // refusal of the ALTER itself.
    EXPECT_NE(raisedMessage([&] {
                  modifyColumn(db, L"narrow", L"missing", L"varchar(1)", true, false);
              }).find(L"Can't execute ALTER TABLE `narrow` MODIFY `missing`"),
              std::wstring::npos);
}

TEST_F(ColumnOperationsTest, ARedefinitionIntoACharacterSetLackingAHeldCharacterChangesNothing) {
    // The column holds utf8mb4 text; a new definition naming no character set takes the table's.
    struct Case {
        const char* what;
        const char* tableCharset;
        const char* value;
        const wchar_t* definition;
        const wchar_t* named; // in the raised message; null: the change goes through
    };
    // In the first case the message names the table's character set as utf8mb3, the server's name
    // for utf8. The passing cases are ones whose text every target set can store, such as accents
    // and the check mark in utf8, or emoji in utf8mb4.
    const Case cases[] = {
        {"emoji into the table's utf8", "utf8", "party 🎉 time 😀", L"varchar(40)",
         L"`charsets` keeps its columns: values would be cut or lost by the new definition "
         L"of `val` (1 row not fitting varchar(40) in the table's character set "
         L"utf8mb3)"},
        {"emoji into a text naming utf8", "utf8mb4", "😀", L"text CHARACTER SET utf8",
         L"`val` (1 row not fitting text CHARACTER SET utf8)"},
        {"emoji into a collation of utf8", "utf8mb4", "😀", L"char(40) COLLATE utf8_bin",
         L"`val` (1 row not fitting char(40) COLLATE utf8_bin)"},
        {"a check mark into latin1", "utf8", "ünïcödé ✓", L"varchar(40) charset `latin1` NULL",
         L"`val` (1 row not fitting varchar(40) charset `latin1` NULL)"},
        {"emoji into the table's utf8mb4", "utf8mb4", "party 🎉 time 😀", L"varchar(40)", nullptr},
        {"emoji into a named utf8mb4", "utf8", "😀", L"mediumtext CHARACTER SET utf8mb4", nullptr},
        {"ASCII into utf8", "utf8", "plain text", L"varchar(40) DEFAULT 'charset latin1'", nullptr},
        {"accents into utf8", "utf8", "ünïcödé ✓", L"varchar(40)", nullptr},
        {"only NULL into utf8", "utf8", nullptr, L"varchar(40)", nullptr},
    };
    // Reads the character set as well as the type, so a change of character set alone also counts
    // as the definition changing.
    const auto definition = [&] {
        return admin().rows("select column_type, character_set_name from "
                            "information_schema.columns where table_schema = database() and "
                            "table_name = 'charsets' and column_name = 'val'");
    };
    // Only non-NULL values, so the expectation for the NULL-only case is an empty list.
    const auto values = [&] {
        return admin().rows("select val from charsets where val is not null");
    };
    KDXDatabase db;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The table is dropped and rebuilt for each case, so no earlier change carries over.
        admin().execute("drop table if exists charsets");
        admin().execute(std::string("create table charsets (id int, val varchar(60) character set "
                                    "utf8mb4) default charset=") +
                        c.tableCharset);
        // Row 1 is always NULL. Row 2 holds the case's value, or NULL when there is none.
        admin().execute(std::string("insert into charsets values (1, NULL), (2, ") +
                        (c.value ? "'" + std::string(c.value) + "'" : "NULL") + ")");
        const auto before = definition();
        // raisedMessage yields "(nothing raised)" when the call completes, which the else branch
        // relies on.
        const std::wstring message = raisedMessage(
            [&] { modifyColumn(db, L"charsets", L"val", c.definition, true, false); });
        if (c.named) {
            EXPECT_NE(message.find(c.named), std::wstring::npos) << cstr(message, CP_UTF8);
            EXPECT_EQ(definition(), before);
        } else {
            EXPECT_EQ(message, L"(nothing raised)");
            // The definition must differ, so a passing case proves the ALTER was actually applied
            // and not merely left unrefused.
            EXPECT_NE(definition(), before);
        }
        // The held text must be intact either way: it was left alone when refused, and stored
        // whole when accepted.
        EXPECT_EQ(values(), c.value ? std::vector<Row>{{c.value}} : std::vector<Row>{});
    }
}

TEST_F(ColumnOperationsTest,
       ARedefinitionIntoAnIntegerTypeThatWouldChangeHeldValuesChangesNothing) {
    // The permissive server would store 0 for a text that is no number and the nearest end of
    // the range for a number outside it.
    struct Case {
        const char* what;
        const char* column; // its definition in the table
        std::vector<const char*> values;
        const wchar_t* definition;
        const wchar_t* named; // in the raised message; null: the change goes through
    };
    // Traces: "abc", "", "1.5" and "2e3" are not whole numbers, which makes 4 rows, while "+7" and
    // "007" pass. 9223372036854775808 is one past the bigint maximum. -1 fails unsigned, while
    // 4294967295 fits int unsigned. 300 is beyond tinyint's range of -128 to 127.
    const Case cases[] = {
        {"texts that are no whole number into bigint",
         "varchar(40)",
         {"12", "-1", "+7", "007", "abc", "", "1.5", "2e3", nullptr},
         L"bigint(20)",
         L"`value` (4 rows not fitting bigint(20))"},
        {"a text beyond bigint",
         "varchar(40)",
         {"9223372036854775807", "9223372036854775808"},
         L"bigint(20) NOT NULL",
         L"`value` (1 row not fitting bigint(20) NOT NULL)"},
        {"the lowest bigint and beyond",
         "varchar(40)",
         {"-9223372036854775808", "-9223372036854775809"},
         L"bigint(20)",
         L"`value` (1 row not fitting bigint(20))"},
        {"a negative number into unsigned",
         "bigint(20)",
         {"-1", "4294967295"},
         L"int(10) unsigned NOT NULL",
         L"`value` (1 row not fitting int(10) unsigned NOT NULL)"},
        {"a number beyond tinyint",
         "int(11)",
         {"127", "-128", "300"},
         L"TINYINT(4)",
         L"`value` (1 row not fitting TINYINT(4))"},
        {"a fraction into int",
         "decimal(10,2)",
         {"3.5"},
         L"int(11)",
         L"`value` (1 row not fitting int(11))"},
        {"whole numbers and NULL into bigint",
         "varchar(40)",
         {"0", "-1", "1073741824", "18446744", nullptr},
         L"bigint(20)",
         nullptr},
        {"the ends of unsigned bigint",
         "varchar(40)",
         {"0", "18446744073709551615"},
         L"bigint(20) unsigned",
         nullptr},
        {"int into bigint", "int(11)", {"-2147483648", "2147483647"}, L"bigint(20)", nullptr},
        {"a date and time, whose meaning the redefinition changes",
         "datetime",
         {"2011-05-06 07:08:09", nullptr},
         L"int(10) unsigned NULL",
         nullptr},
    };
    // Only the column's type is read; the values are compared separately through valuesBefore.
    const auto column = [&] {
        return admin().rows("select column_type from information_schema.columns where "
                            "table_schema = database() and table_name = 'numbers' and "
                            "column_name = 'value'");
    };
    KDXDatabase db;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The table is rebuilt for each case. The auto_increment id keeps insertion order, so the
        // before-and-after value lists line up.
        admin().execute("drop table if exists numbers");
        admin().execute(std::string("create table numbers (id int auto_increment primary key, "
                                    "value ") +
                        c.column + ")");
        // One INSERT per value, where a null pointer inserts SQL NULL.
        for (const char* value : c.values)
            admin().execute(std::string("insert into numbers (value) values (") +
                            (value ? "'" + std::string(value) + "'" : "NULL") + ")");
        const auto before = column();
        const auto valuesBefore = admin().rows("select value from numbers order by id");
        const std::wstring message = raisedMessage(
            [&] { modifyColumn(db, L"numbers", L"value", c.definition, true, false); });
        // A refusal must name the table with "keeps its columns" and the count of misfitting rows,
        // and must leave both the type and the held values unchanged.
        if (c.named) {
            EXPECT_NE(message.find(L"`numbers` keeps its columns"), std::wstring::npos)
                << cstr(message, CP_UTF8);
            EXPECT_NE(message.find(c.named), std::wstring::npos) << cstr(message, CP_UTF8);
            EXPECT_EQ(column(), before);
            EXPECT_EQ(admin().rows("select value from numbers order by id"), valuesBefore);
        } else {
            // The type must differ after a passing case, so the redefinition was carried out.
            EXPECT_EQ(message, L"(nothing raised)");
            EXPECT_NE(column(), before);
        }
    }
}

// Owners whose row holds NULL get the value in that row, owners without a row get one, and
// nobody gets a second row: the same with a unique key on owner and name as without one.
void ColumnOperationsTest::expectDefaultValuesOnlyWhereThereIsNone() {
    // The plan call passes "domain" and the subscription call passes "". Plan 2 is missing from
    // the expected rows below, while every subscription owner is present.
    putDefaultValueForMailProperty(L"antivir_incoming", L"it's on");
    putDefaultValueForDomainProperty(L"turnOffAction", L"suspend");
    putDefaultValueForPlanProperty(L"maintenance_mode", L"off", L"domain");
    putDefaultValueForSubscriptionProperty(L"unpaidWebsiteStatus", L"<disabled>", L"");
    // The owners of the panel tables (ids up to 3); the fixture scripts of the steps add more.
    const auto mail = "select mn_id, val from mn_param where param = 'antivir_incoming' and "
                      "mn_id <= 3 order by 1";
    const auto domains = "select id, value from Parameters where parameter = 'turnOffAction' "
                         "and id <= 3 order by 1";
    const auto plans = "select tmpl_id, value from TmplData where element = 'maintenance_mode' "
                       "and tmpl_id <= 3 order by 1";
    const auto subscriptions = "select subscription_id, value from SubscriptionProperties where "
                               "name = 'unpaidWebsiteStatus' and subscription_id <= 3 order by 1";
    // Owner 1 keeps its existing "true", and only owners 2 and 3, which lacked a value, get "it's
    // on". The apostrophe is stored as given.
    const std::vector<Row> mailRows = {{"1", "true"}, {"2", "it's on"}, {"3", "it's on"}};
    const std::vector<Row> domainRows = {{"1", "suspend"}, {"2", "suspend"}, {"3", "suspend"}};
    const std::vector<Row> planRows = {{"1", "off"}, {"3", "off"}}; // plan 2: reseller
    // Subscription 1 keeps "enabled", and owners 2 and 3 get the new value.
    const std::vector<Row> subscriptionRows = {
        {"1", "enabled"}, {"2", "<disabled>"}, {"3", "<disabled>"}};
    EXPECT_EQ(rowsOf(mail), mailRows);
    EXPECT_EQ(rowsOf(domains), domainRows);
    EXPECT_EQ(rowsOf(plans), planRows);
    EXPECT_EQ(rowsOf(subscriptions), subscriptionRows);

    // Second round: every owner already has a row, so nothing changes. The exception is plan 2,
    // which the first round's "domain" argument left out and the "" argument here fills with
    // "again".
    putDefaultValueForMailProperty(L"antivir_incoming", L"again");
    putDefaultValueForDomainProperty(L"turnOffAction", L"again");
    putDefaultValueForPlanProperty(L"maintenance_mode", L"again", L"");
    putDefaultValueForSubscriptionProperty(L"unpaidWebsiteStatus", L"again", L"domain");
    EXPECT_EQ(rowsOf(mail), mailRows);
    EXPECT_EQ(rowsOf(domains), domainRows);
    EXPECT_EQ(rowsOf(plans), (std::vector<Row>{{"1", "off"}, {"2", "again"}, {"3", "off"}}));
    EXPECT_EQ(rowsOf(subscriptions), subscriptionRows);
    EXPECT_TRUE(errors().empty());
    // Each query lists owners that hold two rows for one name, and all four must be empty.
    for (const char* twice :
         {"select mn_id from mn_param group by mn_id, param having count(*) > 1",
          "select id from Parameters group by id, parameter having count(*) > 1",
          "select tmpl_id from TmplData group by tmpl_id, element having count(*) > 1",
          "select subscription_id from SubscriptionProperties group by subscription_id, name "
          "having count(*) > 1"})
        EXPECT_EQ(rowsOf(twice), std::vector<Row>{}) << twice;
}

TEST_F(ColumnOperationsTest, DefaultValuesGoOnlyWhereThereIsNoValue) {
    expectDefaultValuesOnlyWhereThereIsNone();
}

TEST_F(ColumnOperationsTest, DefaultValuesGoOnlyWhereThereIsNoValueBesideAUniqueKey) {
    // With these keys, a second row for an owner and a name would be refused by the server. The
    // helper expects the same rows as without them.
    admin().executeScript("ALTER TABLE mn_param ADD UNIQUE KEY owner (mn_id, param);"
                          "ALTER TABLE Parameters ADD UNIQUE KEY owner (id, parameter);"
                          "ALTER TABLE TmplData ADD UNIQUE KEY owner (tmpl_id, element);"
                          "ALTER TABLE SubscriptionProperties ADD UNIQUE KEY owner "
                          "(subscription_id, name)");
    expectDefaultValuesOnlyWhereThereIsNone();
}

TEST_F(ColumnOperationsTest, AnIdThatIsNotANumberNeverReachesAStatement) {
    admin().execute("drop table Templates");
    admin().execute("create table Templates (id varchar(64) primary key, type varchar(16))");
    // The second id's text holds quotes, a comma and a parenthesis. It must be reported, not
    // spliced into the INSERT, so only plan 7 gets a row.
    admin().execute("insert into Templates values ('7', 'domain'), "
                    "('8, ''x'', ''y''), (9', 'domain')");
    putDefaultValueForPlanProperty(L"ip_pool", L"shared", L"");
    EXPECT_EQ(rowsOf("select tmpl_id, value from TmplData where element = 'ip_pool'"),
              (std::vector<Row>{{"7", "shared"}}));
    const auto logged = errors();
    ASSERT_EQ(logged.size(), 1u);
    // The message quotes the id's text exactly as stored, with single quotes, in front of "is not
    // a decimal number".
    EXPECT_NE(logged[0].find(L"'8, 'x', 'y'), (9' is not a decimal number"), std::wstring::npos)
        << cstr(logged[0], CP_UTF8);
}

TEST_F(ColumnOperationsTest, AFailedDefaultValueIsLoggedWithItsPlaceAndNothingLeaves) {
    // With mn_param gone, the call fails. It must log exactly one error whose trace names the
    // operation's description and its function.
    admin().execute("drop table mn_param");
    putDefaultValueForMailProperty(L"antivir_incoming", L"true");
    const auto logged = errors();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(L"\n   at Put default value for mail property "
                             L"'antivir_incoming'(putDefaultValueForMailProperty line "),
              std::wstring::npos)
        << cstr(logged[0], CP_UTF8);
}

TEST_F(ColumnOperationsTest, AStepConnectionReconnectsAfterItIsKilledAndTheBlockGoesOn) {
    StepConnection step;
    // Reads the step connection's own id over that connection, then kills it through the separate
    // admin connection.
    auto killStepConnection = [&] {
        VRecordSet id = step.database().query(L"select connection_id()");
        ASSERT_TRUE(id.next());
        admin().killConnection(cstr(id.get(0), CP_UTF8));
    };
    // The second block runs on the killed connection. The provider must reconnect, log it, and
    // still apply both the UPDATE and the MODIFY.
    const Block blocks[] = {
        Block{L"Kill", op::call([&] { killStepConnection(); })},
        Block{L"Update table misc",
              {op::sql(L"UPDATE misc SET val = 'after' WHERE param = 'version'"),
               op::modifyColumn(L"misc", L"val", L"varchar(300) CHARACTER SET utf8mb4", true,
                                false)}},
    };
    // The step's database is passed, so the blocks run on the connection that was killed.
    runBlocks("UpdateDatabaseOver_12_1_0", blocks, &step.database());
    EXPECT_TRUE(errors().empty()) << cstr(errors().front(), CP_UTF8);
    EXPECT_TRUE(log->has(L"MySQLDatabaseProvider::execute reconnect"));
    // The value written after the reconnect is visible to admin(), so the update was committed.
    EXPECT_EQ(admin().value("select val from misc where param = 'version'"), "after");
}

TEST_F(ColumnOperationsTest, AReplacedRowTakesThePlaceOfItsKeyUnloggedAndAFaultyInsertFails) {
    const auto otherRows = "select * from misc where param <> 'version' order by 1";
    const auto otherRowsBefore = rowsOf(otherRows);
    // The first block deletes the version row and inserts the new value. The second pairs a DELETE
    // with an UPDATE, which is refused because its second statement is not an INSERT.
    const Block blocks[] = {
        Block{L"Update table ServiceNodeConfiguration",
              op::replaceRow(L"DELETE FROM misc WHERE param = 'version'",
                             L"INSERT INTO misc (param, val) VALUES ('version', '120018')")},
        Block{L"Broken", op::replaceRow(L"DELETE FROM misc", L"UPDATE misc SET val = ''")},
    };
    runBlocks("UpdateDatabaseOver_12_0_11", blocks);
    EXPECT_EQ(rowsOf("select val from misc where param = 'version'"),
              (std::vector<Row>{{"120018"}}));
    // No statement reaches the statement log: replaced rows are not logged as statements.
    EXPECT_TRUE(statements().empty());
    const auto logged = errors();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(L"Invalid INSERT request: UPDATE misc"), std::wstring::npos);
    // The faulty block neither deleted nor updated a row.
    EXPECT_EQ(rowsOf(otherRows), otherRowsBefore);
}

// The per-owner statements travel several to one round trip, yet the log and the database read
// as if they went one by one: an id that is not a number is reported after the statements of
// the owners before it, and a statement the server refuses ends the block where it stands.
TEST_F(ColumnOperationsTest, PerOwnerStatementsInBatchesStopWhereTheyWouldOneByOne) {
    // Text ids sort as text. '12-' is not a number, and plans 1 to 250 follow it.
    admin().execute("drop table Templates");
    admin().execute("create table Templates (id varchar(64) primary key, type varchar(16))");
    std::string plans = "insert into Templates values ('12-', 'domain')";
    for (int id = 1; id <= 250; ++id)
        plans += ", ('" + std::to_string(id) + "', 'domain')";
    admin().execute(plans);
    // The trigger makes the server refuse the insert for plan 150 in the middle of a batch.
    admin().execute("create trigger refuse_150 before insert on TmplData for each row begin "
                    "if NEW.tmpl_id = 150 then signal sqlstate '45000' set message_text = "
                    "'plan 150 refused'; end if; end");

    putDefaultValueForPlanProperty(L"ip_pool", L"shared", L"");

    // The plans are read in the order of their text key: 1, 10, 100, ..., 12, 12-, 120, ...
    std::vector<std::string> inserted;
    std::vector<std::wstring> sequence; // the plan of each INSERT line, and "Error" lines
    // Walks the log in order, keeping the plan id between "VALUES (" and the next comma of each
    // TmplData INSERT line, and an "Error" entry for each error-level message.
    for (const auto& message : log->messages()) {
        const std::wstring& text = message.text;
        const auto at = text.find(L"VALUES (");
        // rfind with position 0 matches only at the start, so this is a prefix test.
        if (text.rfind(L"SQL: INSERT INTO TmplData", 0) == 0 && at != std::wstring::npos)
            sequence.push_back(text.substr(at + 8, text.find(L',', at) - at - 8));
        else if (message.level >= LogLevel::Error)
            sequence.push_back(L"Error");
    }
    // Index of the first occurrence, or the sequence's size when the item is absent.
    const auto position = [&](const std::wstring& item) {
        return std::find(sequence.begin(), sequence.end(), item) - sequence.begin();
    };
    // The skipped plan between 12 and 120, the refused one last, its Error after it.
    EXPECT_EQ(position(L"Error"), position(L"12") + 1);
    EXPECT_EQ(position(L"120"), position(L"12") + 2);
    ASSERT_GE(sequence.size(), 2u);
    // The refused INSERT and its error must be the last two entries, so no later plan was sent.
    EXPECT_EQ(sequence[sequence.size() - 2], L"150");
    EXPECT_EQ(sequence.back(), L"Error");
    const auto logged = errors();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].find(L"'12-' is not a decimal number"), std::wstring::npos);
    EXPECT_NE(logged[1].find(L"plan 150 refused"), std::wstring::npos) << cstr(logged[1], CP_UTF8);
    // Every plan logged before the refused one has its row; none after it.
    const auto rows = rowsOf("select count(*) from TmplData where element = 'ip_pool'");
    // The two Error entries and the refused 150 INSERT hold no row, so the count is size - 3. For
    // example, a sequence of 60 entries means 57 rows.
    EXPECT_EQ(rows, (std::vector<Row>{{std::to_string(sequence.size() - 3)}}));
}

} // namespace
} // namespace tovix::test
