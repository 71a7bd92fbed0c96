// The ADO providers over the scripted database: connection set-up and its errors, the record
// set, transactions and replace, and the server-specific operations of SQL Server and Jet.
#include "database/ado/fake_connection.h"
#include "database/jet_counters.h"
#include "database/jet_provider.h"
#include "database/mssql_provider.h"
#include "database/vdatabase.h"

#include "tests/harness/capturing_log.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using ado::Value;
using Calls = std::vector<std::wstring>;

// Registry text the fixture installs as an empty configuration key; tests append value lines to it
// and install the result over it.
const char kConfigKey[] =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n";

// Each test gets a fresh scripted database that records every call as text ("open ...", "execute
// ...", "query ...", "BeginTrans"), an empty configuration key and a captured log.
class AdoProviderTest : public testing::Test {
protected:
    // installed takes db in its initializer, which works only because db is declared before
    // installed; while installed lives, the providers' connections reach this scripted database.
    AdoProviderTest() : installed(db) {}

    // A SQL Server provider connected to the scripted database; the calls of the connect are
    // forgotten.
    std::unique_ptr<MSSQLDatabaseProvider> connectedMsSql() {
        auto provider = std::make_unique<MSSQLDatabaseProvider>();
        // Port 0 and an empty last argument; clearing the calls drops the open and the two session
        // statements, so later expectations list only the test's own calls.
        provider->connect(L"db.example", L"kdx", L"sa", L"Secret1", 0, L"");
        db->calls.clear();
        return provider;
    }

    std::shared_ptr<ado::FakeDatabase> db = std::make_shared<ado::FakeDatabase>();
    ado::FakeDatabase::Installed installed;
    tovix::test::ScopedRegistry registry{kConfigKey};
    // Collects the log texts the provider writes, checked through contains, has and texts.
    tovix::test::CapturingLogHandler log;
};

TEST_F(AdoProviderTest, ConnectOpensWithTheConfiguredTimeoutsAndSetsUpTheSession) {
    struct Case {
        const char* values;
        long connectionTimeout;
        long commandTimeout;
    };
    // With no values the defaults 60 and 120 are used; the values 30 and 0 of the second case
    // still leave those defaults, while 300 and 200 in the third are taken as written.
    const Case cases[] = {
        {"", 60, 120},
        {"\"ADOConnectionTimeout\"=dword:0000001e\n\"ADOCommandTimeout\"=dword:00000000\n", 60,
         120},
        {"\"ADOConnectionTimeout\"=dword:0000012c\n\"ADOCommandTimeout\"=dword:000000c8\n", 300,
         200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values);
        // This inner registry replaces the fixture's empty key for one case, before the provider
        // connects.
        tovix::test::ScopedRegistry values(std::string(kConfigKey) + c.values);
        db->calls.clear();
        MSSQLDatabaseProvider provider;
        // Port 1433 does not show up in the Data Source of the opened string.
        provider.connect(L"db.example", L"kdx", L"sa", L"Secret1", 1433, L"");
        EXPECT_EQ(db->connectionTimeout, c.connectionTimeout);
        EXPECT_EQ(db->commandTimeout, c.commandTimeout);
        EXPECT_EQ(db->mode, ado::adModeReadWrite);
        EXPECT_EQ(db->login, L"sa");
        EXPECT_EQ(db->password, L"Secret1");
        // The open is followed by the date format and then the isolation level, in this order.
        EXPECT_EQ(db->calls,
                  (Calls{L"open Provider=SQLOLEDB.1;Initial Catalog=kdx;Data Source=db.example",
                         L"execute SET DATEFORMAT ymd",
                         L"execute SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED"}));
        EXPECT_TRUE(provider.isConnected());
    }
}

TEST_F(AdoProviderTest, AWrongTypeOfTimeoutIsLoggedAndTheConnectGoesOn) {
    // A string value where a dword is expected.
    tovix::test::ScopedRegistry values(std::string(kConfigKey) +
                                       "\"ADOConnectionTimeout\"=\"3\"\n");
    MSSQLDatabaseProvider provider;
    provider.connect(L"db.example", L"kdx", L"sa", L"pw", 0, L"");
    EXPECT_TRUE(provider.isConnected());
    // The timeout is left unset rather than defaulted, and the log notes the failed setting.
    EXPECT_FALSE(db->connectionTimeout.has_value());
    EXPECT_TRUE(log.contains(L"Set ADOConnectionTimeout parameter"));
}

TEST_F(AdoProviderTest, ARefusedConnectCarriesTheDriverTextsAndTheConnectionString) {
    // Every call starting with "open " fails with two driver records, each a number and a text.
    db->failOn(L"open ", {{17, L"Server does not exist."}, {53, L"Connection failed."}});
    MSSQLDatabaseProvider provider;
    try {
        // The empty database name turns into master in the reported connection string.
        provider.connect(L"db.example", L"", L"sa", L"Secret1", 0, L"");
        FAIL() << "no error";
    } catch (const vexception& e) {
        // The driver texts are joined with one space, in record order.
        EXPECT_EQ(e.message(), L"Server does not exist. Connection failed.");
        ASSERT_EQ(e.places().size(), 2u);
        EXPECT_EQ(e.places()[0].text, L"");
        EXPECT_EQ(e.places()[0].function, "VADOConnection::open");
        EXPECT_EQ(e.places()[1].text,
                  L"Unable to ADO conect with connection string: "
                  L"Provider=SQLOLEDB.1;Initial Catalog=master;Data Source=db.example");
        EXPECT_EQ(e.places()[1].function, "VADODatabaseProvider::connect");
        // The password is kept out of the connection string, so no text of the error contains it.
        EXPECT_EQ(e.toString().find(L"Secret1"), std::wstring::npos);
    }
    EXPECT_FALSE(provider.isConnected());
}

TEST_F(AdoProviderTest, AnErrorWithoutDriverRecordsIsReportedWithItsOwnText) {
    auto provider = connectedMsSql();
    // No driver records, only an HRESULT and a description; the description then has to appear in
    // the message.
    db->failOn(L"execute delete", {}, E_FAIL, L"Operation is not allowed in this context.");
    try {
        provider->execute(L"delete from misc");
        FAIL() << "no error";
    } catch (const vexception& e) {
        EXPECT_NE(e.message().find(L"Operation is not allowed in this context."),
                  std::wstring::npos)
            << testing::PrintToString(e.message());
        EXPECT_EQ(e.places().at(0).function, "VADOConnection::execute");
    }
}

TEST_F(AdoProviderTest, BeforeAnyConnectTheProviderAnswersWithoutAServer) {
    MSSQLDatabaseProvider provider;
    EXPECT_FALSE(provider.isConnected());
    // ping succeeds and version answers "1.0" without a connection, while lastError throws a raw
    // _com_error rather than a vexception.
    EXPECT_TRUE(provider.ping());
    EXPECT_EQ(provider.version(), L"1.0");
    EXPECT_NO_THROW(provider.disconnect());
    EXPECT_THROW(provider.lastError(), _com_error);

    // disconnect after a real connect clears isConnected.
    auto connected = connectedMsSql();
    connected->disconnect();
    EXPECT_FALSE(connected->isConnected());
}

TEST_F(AdoProviderTest, TheRecordSetMovesOverTheWholeResult) {
    auto provider = connectedMsSql();
    db->addResult(L"select id, name from t", {L"id", L"name"},
                  {{Value::ofInteger(1), Value::ofText(L"a")},
                   {Value::ofInteger(2), Value::null()},
                   {Value::ofInteger(3), Value::ofText(L"")}});
    // Field lookup by name is case-sensitive: "NAME" gives -1 and "Id" is not a field.
    VRecordSet rows(provider->query(L"select id, name from t"));
    EXPECT_EQ(rows->rowCount(), 3);
    EXPECT_EQ(rows->fieldIndex(L"name"), 1);
    EXPECT_EQ(rows->fieldIndex(L"NAME"), -1);
    EXPECT_FALSE(rows->hasField(L"Id"));

    std::vector<std::wstring> ids;
    // next moves onto each row in turn, starting at the first, and returns false once past the
    // last.
    while (rows.next())
        ids.push_back(rows.get(L"id"));
    EXPECT_EQ(ids, (std::vector<std::wstring>{L"1", L"2", L"3"}));
    EXPECT_FALSE(rows.next());

    // first and last position the set so that the following next lands on the first or last row
    // itself: first then next reads "1", last then next reads "3".
    ASSERT_TRUE(rows->first());
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.get(0), L"1");
    ASSERT_TRUE(rows->last());
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.get(0), L"3");
    // the empty text: not NULL unless asked, empty either way
    EXPECT_FALSE(rows->isNull(1, false));
    // The flag makes an empty text count as NULL; getText returns the stored "" without it and the
    // default "d" with it.
    EXPECT_TRUE(rows->isNull(1, true));
    EXPECT_TRUE(rows->isEmpty(1, false));
    EXPECT_EQ(rows->getText(1, L"d", false), L"");
    EXPECT_EQ(rows->getText(1, L"d", true), L"d");
    EXPECT_FALSE(rows.next());

    // NULL
    ASSERT_TRUE(rows->first());
    // From first, the second next reaches the row holding NULL.
    rows.next();
    rows.next();
    // A real NULL is NULL either way and gives the default, but counts as empty only when the flag
    // folds NULL into empty.
    EXPECT_TRUE(rows->isNull(1, false));
    EXPECT_EQ(rows->getText(1, L"d", false), L"d");
    EXPECT_TRUE(rows->isEmpty(1, true));
    EXPECT_FALSE(rows->isEmpty(1, false));
}

TEST_F(AdoProviderTest, AQueryWithoutRowsHasNoRowToGoTo) {
    auto provider = connectedMsSql();
    // An empty row list.
    db->addResult(L"select id from t", {L"id"}, {});
    VRecordSet rows(provider->query(L"select id from t"));
    EXPECT_FALSE(rows->first());
    EXPECT_FALSE(rows->last());
    EXPECT_FALSE(rows.next());
    EXPECT_EQ(rows->rowCount(), 0);
}

TEST_F(AdoProviderTest, LastInsertIdReadsTheIdentity) {
    auto provider = connectedMsSql();
    // A NULL identity gives 0; the text answer is parsed as a 64-bit number, above the 32-bit
    // range.
    db->addResult(L"SELECT @@IDENTITY", {L""}, {{Value::null()}});
    EXPECT_EQ(provider->lastInsertId(), 0);
    db->addResult(L"SELECT @@IDENTITY", {L""}, {{Value::ofText(L"12345678901")}});
    EXPECT_EQ(provider->lastInsertId(), 12345678901);
}

TEST_F(AdoProviderTest, ReplaceKeepsTheOldRowWhenTheInsertIsRefused) {
    auto provider = connectedMsSql();
    // Only the insert is scripted to fail, with a primary key violation.
    db->failOn(L"INSERT INTO misc", {{2627, L"Violation of PRIMARY KEY constraint."}});
    EXPECT_THROW(provider->replace(L"DELETE FROM misc WHERE param = 'a'",
                                   L"INSERT INTO misc (param, val) VALUES ('a', 'b')"),
                 vexception);
    // The statements pass through translation, so 'a' reaches the server as N'a'; the failed
    // insert rolls back the delete, and the level returns to 0.
    EXPECT_EQ(db->calls, (Calls{L"BeginTrans", L"execute DELETE FROM misc WHERE param = N'a'",
                                L"execute INSERT INTO misc (param, val) VALUES (N'a', N'b')",
                                L"RollbackTrans"}));
    EXPECT_EQ(provider->transactionLevel(), 0);

    db->calls.clear();
    // Removes the scripted insert failure so the second replace succeeds and commits.
    db->failures.clear();
    provider->replace(L"DELETE FROM misc WHERE param = 'a'",
                      L"INSERT INTO misc (param, val) VALUES ('a', 'b')");
    EXPECT_EQ(db->calls.front(), L"BeginTrans");
    EXPECT_EQ(db->calls.back(), L"CommitTrans");

    // inside the caller's transaction the two statements join it
    provider->beginTransaction();
    // Drops the BeginTrans of the caller's transaction so only the replace's calls remain.
    db->calls.clear();
    provider->replace(L"DELETE FROM misc", L"INSERT INTO misc (param) VALUES ('a')");
    EXPECT_EQ(db->calls, (Calls{L"execute DELETE FROM misc",
                                L"execute INSERT INTO misc (param) VALUES (N'a')"}));
    EXPECT_EQ(provider->transactionLevel(), 1);
}

TEST_F(AdoProviderTest, ARefusedTransactionCallLeavesTheLevel) {
    auto provider = connectedMsSql();
    // BeginTrans fails with a driver record and E_FAIL; the next beginTransaction succeeds, so
    // this failure does not stay.
    db->failOn(L"BeginTrans", {{0, L"no"}}, E_FAIL, L"", 1);
    // The failure reaches the caller as a _com_error, not wrapped in a vexception, and leaves the
    // level at 0.
    EXPECT_THROW(provider->beginTransaction(), _com_error);
    EXPECT_EQ(provider->transactionLevel(), 0);
    provider->beginTransaction();
    EXPECT_EQ(provider->transactionLevel(), 1);
    provider->commit();
    EXPECT_EQ(provider->transactionLevel(), 0);
}

TEST_F(AdoProviderTest, SqlServerSwitchesIdentityInsertForOneTableAtATime) {
    auto provider = connectedMsSql();
    // Switching to b first turns a off; an empty name turns the current table off, and a second
    // empty name sends nothing since no table is on.
    provider->setIdentityInsert(L"a");
    provider->setIdentityInsert(L"b");
    provider->setIdentityInsert(L"");
    provider->setIdentityInsert(L"");
    EXPECT_EQ(
        db->calls,
        (Calls{L"execute set IDENTITY_INSERT [a] ON", L"execute set IDENTITY_INSERT [a] OFF",
               L"execute set IDENTITY_INSERT [b] ON", L"execute set IDENTITY_INSERT [b] OFF"}));
}

TEST_F(AdoProviderTest, SqlServerBatchesOpenATransactionOnlyOutsideOne) {
    auto provider = connectedMsSql();
    // With no transaction open, a batch opens one and endBatch commits it.
    provider->beginBatch(L"t");
    EXPECT_EQ(provider->transactionLevel(), 1);
    provider->endBatch();
    EXPECT_EQ(provider->transactionLevel(), 0);
    EXPECT_EQ(db->calls, (Calls{L"BeginTrans", L"CommitTrans"}));

    db->calls.clear();
    // Inside the caller's transaction the batch neither begins nor commits one, so only the
    // caller's BeginTrans is recorded and the level stays 1.
    provider->beginTransaction();
    provider->beginBatch(L"t");
    provider->endBatch();
    EXPECT_EQ(provider->transactionLevel(), 1);
    EXPECT_EQ(db->calls, (Calls{L"BeginTrans"}));
}

TEST_F(AdoProviderTest, SqlServerNextIdIsTheLargestKeyPlusOne) {
    auto provider = connectedMsSql();
    // The maximum is read under a table lock.
    const std::wstring max = L"select max([id]) from [limits] with (TABLOCK)";
    db->addResult(max, {L""}, {{Value::null()}});
    // An empty table's maximum is NULL and gives 1; a maximum of 41 gives 42.
    EXPECT_EQ(provider->nextId(L"limits", L"id"), 1);
    db->addResult(max, {L""}, {{Value::ofInteger(41)}});
    EXPECT_EQ(provider->nextId(L"limits", L"id"), 42);
}

TEST_F(AdoProviderTest, SqlServerTableExistsAsksTheSchemaWithTheEscapedName) {
    auto provider = connectedMsSql();
    // The name is written as a Unicode literal with its apostrophe doubled; the text must match
    // character for character, trailing space included.
    const std::wstring test = L"SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE "
                              L"TABLE_SCHEMA = N'dbo'and TABLE_TYPE = N'BASE TABLE' and "
                              L"TABLE_NAME = N'o''k' ";
    // Without a scripted result the query returns no row, so the table counts as missing.
    EXPECT_FALSE(provider->tableExists(L"o'k"));
    db->addResult(test, {L"TABLE_NAME"}, {{Value::ofText(L"o'k")}});
    EXPECT_TRUE(provider->tableExists(L"o'k"));
    EXPECT_EQ(db->calls.back(), L"query " + test);
}

TEST_F(AdoProviderTest, SqlServerPasswordChangeNeverReachesTheLogInTheClear) {
    auto provider = connectedMsSql();
    // The statement takes the old password first and the new one second, with the new one's
    // apostrophe doubled.
    provider->setUserPassword(L"sa", L"New'Secret", L"OldSecret");
    EXPECT_EQ(db->calls, (Calls{L"execute SP_PASSWORD N'OldSecret', N'New''Secret'"}));
    // The logged form masks both literals, and since both passwords contain "Secret", no log text
    // may contain it.
    EXPECT_TRUE(log.has(L"ADO query: SP_PASSWORD N'*', N'*'"));
    for (const auto& text : log.texts()) {
        EXPECT_EQ(text.find(L"Secret"), std::wstring::npos) << testing::PrintToString(text);
    }
}

TEST_F(AdoProviderTest, SqlServerFallsBackToNoNetworkLibrary) {
    // The protocol list of the local server, installed here, makes the first open for localhost
    // name a network library.
    tovix::test::ScopedRegistry netLib(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\MSSQLServer\\MSSQLServer\\"
        "SuperSocketNetLib]\n\"ProtocolList\"=hex(7):6e,00,70,00,00,00,00,00\n");
    // An open naming that library fails; the provider then opens again without it and connects.
    db->failOn(L"Network Library=dbnmpntw", {{2, L"Named pipes are not available."}});
    MSSQLDatabaseProvider provider;
    provider.connect(L"localhost", L"kdx", L"sa", L"pw", 0, L"");
    EXPECT_EQ(db->calls.at(0),
              L"open Provider=SQLOLEDB.1;Initial Catalog=kdx;Data Source=localhost;"
              L"Network Library=dbnmpntw");
    EXPECT_EQ(db->calls.at(1),
              L"open Provider=SQLOLEDB.1;Initial Catalog=kdx;Data Source=localhost");
    EXPECT_TRUE(provider.isConnected());
}

TEST_F(AdoProviderTest, NeitherProviderImports) {
    MSSQLDatabaseProvider msSql;
    JetDatabaseProvider jet;
    // The same checks run through the interface for both providers; the function of the first
    // place tells which one threw.
    for (IDatabaseProvider* provider :
         {static_cast<IDatabaseProvider*>(&msSql), static_cast<IDatabaseProvider*>(&jet)}) {
        try {
            provider->ImportData(L"/nonexistent.xml", L"", L"", L"", L"", 0, L"");
            ADD_FAILURE() << "no error";
        } catch (const vexception& e) {
            EXPECT_EQ(e.message(), L"Not implemented");
            EXPECT_EQ(e.places().at(0).function, provider->name() == L"MSSQL"
                                                     ? "MSSQLDatabaseProvider::ImportData"
                                                     : "JetDatabaseProvider::ImportData");
        }
        EXPECT_THROW(
            provider->ImportSchema(L"/nonexistent.xml", L"", L"", L"", L"", 0, L"", true, L"", L""),
            vexception);
    }
    EXPECT_EQ(msSql.name(), L"MSSQL");
    EXPECT_EQ(jet.name(), L"Jet");
}

TEST_F(AdoProviderTest, CountersAreNotSeededPastAFailedMaximum) {
    auto provider = connectedMsSql();
    // The query tableExists sends, with %s where the table name goes.
    const std::wstring schema = L"SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE "
                                L"TABLE_SCHEMA = N'dbo'and TABLE_TYPE = N'BASE TABLE' and "
                                L"TABLE_NAME = N'%s' ";
    // repository exists without the column the counter reads: passed over like a missing table
    db->addResult(L"select * from [repository] where 1 = 0", {L"id"}, {});
    // Reading the maximum of the absent rep_id column fails with an invalid-column error.
    db->failOn(L"max([rep_id]) from [repository]", {{207, L"Invalid column name 'rep_id'."}});
    // Each of the four tables is reported as existing.
    for (const wchar_t* table : {L"clients", L"limits", L"repository", L"ms_jet_counter"}) {
        std::wstring statement = schema;
        statement.replace(statement.find(L"%s"), 2, table);
        db->addResult(statement, {L"TABLE_NAME"}, {{Value::ofText(table)}});
    }
    // clients and limits answer with maxima 12 and 40.
    db->addResult(L"select max([pool_id]) from [clients]", {L""}, {{Value::ofInteger(12)}});
    db->addResult(L"select max([id]) from [limits]", {L""}, {{Value::ofInteger(40)}});
    seedJetCounters(*provider);
    // The seeding ends with identity insert switched off for ms_jet_counter, and its inserts
    // include one with 41, the scripted maximum 40 of limits plus one.
    EXPECT_EQ(db->calls.back(), L"execute set IDENTITY_INSERT [ms_jet_counter] OFF");
    EXPECT_NE(std::find(db->calls.begin(), db->calls.end(),
                        L"execute insert into ms_jet_counter([id], [val]) values( 41, 0 )"),
              db->calls.end());

    db->calls.clear();
    // Now limits shows its id column, and reading its maximum fails with a deadlock.
    db->addResult(L"select * from [limits] where 1 = 0", {L"id"}, {});
    db->failOn(L"max([id]) from [limits]", {{1205, L"Transaction was deadlocked."}});
    // Unlike the missing column this failure is not passed over: the seeding throws and no counter
    // row is inserted.
    EXPECT_THROW(seedJetCounters(*provider), vexception);
    for (const auto& call : db->calls)
        EXPECT_EQ(call.find(L"insert into ms_jet_counter"), std::wstring::npos);
}

} // namespace
