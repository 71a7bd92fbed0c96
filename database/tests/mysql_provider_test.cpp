// The MySQL provider against the private test server.
#include "database/vdatabase.h"
#include "provider_fixture.h"
#include "session_dropping_proxy.h"
#include "tests/support/raised_message.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace tovix::test {
namespace {

// rfind starting at position 0 can only match at the start, so this is a prefix test that stops
// early.
bool startsWith(const std::wstring& text, const std::wstring& prefix) {
    return text.rfind(prefix, 0) == 0;
}

TEST_F(ProviderTest, ConnectSetsUpTheSessionAndLogsItsStatements) {
    // Clearing first leaves only the statements that connect runs itself.
    log->clear();
    connectToTestDatabase(*provider, databaseName());
    EXPECT_TRUE(log->has(L"MySQLDatabaseProvider Execute: SET SESSION TRANSACTION ISOLATION "
                         L"LEVEL READ UNCOMMITTED"));
    EXPECT_TRUE(log->has(L"MySQLDatabaseProvider Execute: SET NAMES 'utf8mb4'"));
    EXPECT_TRUE(log->has(L"MySQLDatabaseProvider Query: select version()"));
    // The session's own processlist row shows whether the isolation, character set and database
    // that connect set really hold.
    VRecordSet session(
        provider->query(L"select @@tx_isolation, @@character_set_connection, database(), host from "
                        L"information_schema.processlist where id = connection_id()"));
    ASSERT_TRUE(session.next());
    EXPECT_EQ(session.get(0), L"READ-UNCOMMITTED");
    EXPECT_EQ(session.get(1), L"utf8mb4");
    EXPECT_EQ(session.get(2), w(databaseName()));
    EXPECT_NE(session.get(3), L"localhost") << "TCP without a socket";
    EXPECT_TRUE(startsWith(provider->version(), L"10.11")) << provider->version();
    EXPECT_TRUE(provider->ping());
}

TEST_F(ProviderTest, ConnectsOverTheSocketAndWithoutADatabase) {
    const auto& server = mariaDbServer();
    MySQLDatabaseProvider other;
    // Port 0 with a socket path and an empty database name: the session runs over the socket with
    // no current database.
    other.connect(L"localhost", L"", w(server.login), w(server.password), 0, w(server.socket));
    VRecordSet session(
        other.query(L"select database(), host from information_schema.processlist where id = "
                    L"connection_id()"));
    ASSERT_TRUE(session.next());
    EXPECT_TRUE(session->isNull(0, false));
    // Over the socket the processlist shows the host as localhost, unlike the TCP session of the
    // previous test.
    EXPECT_EQ(session.get(1), L"localhost");
}

TEST_F(ProviderTest, AFailedConnectRaisesConnectExceptionWithoutThePassword) {
    const auto& server = mariaDbServer();
    try {
        // A wrong password must raise ConnectException whose text names the failure but never
        // holds the password, and whose first place is the connect method.
        provider->connect(w(server.host), w(databaseName()), w(server.login), L"Wrong-Secret",
                          static_cast<int>(server.port), L"");
        FAIL() << "connected";
    } catch (const VDatabase::ConnectException& e) {
        EXPECT_TRUE(startsWith(e.message(), L"Failed to connect to database: "))
            << e.message().c_str();
        EXPECT_EQ(e.message().find(L"Wrong-Secret"), std::wstring::npos);
        EXPECT_EQ(e.places().at(0).function, "MySQLDatabaseProvider::connect");
    }
    EXPECT_FALSE(provider->isConnected()) << "the old connection is dropped first";
}

TEST_F(ProviderTest, ConnectTimeoutOfTheWrongTypeRaisesBeforeConnecting) {
    // The timeout value stored as binary data is refused before any connection is tried; the same
    // value stored as a dword is accepted.
    ScopedRegistry registry(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n"
        "\"MySQLConnectionTimeout\"=hex:1e,00,00,00\n");
    EXPECT_THROW(connectToTestDatabase(*provider, databaseName()), vexception);
    EXPECT_FALSE(provider->isConnected());
    registry.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n"
                   "\"MySQLConnectionTimeout\"=dword:0000001e\n");
    connectToTestDatabase(*provider, databaseName());
    EXPECT_TRUE(provider->isConnected());
}

TEST_F(ProviderTest, StatementsAreLoggedBeforeTheyRunAndFailuresCarryTheServerError) {
    log->clear();
    // Both paths log the statement before running it, but word their errors differently: execute
    // says MySql error, query says MySQLDatabaseProvider error.
    std::wstring message =
        raisedMessage([&] { provider->execute(L"insert into nosuch values (1)"); });
    EXPECT_TRUE(
        startsWith(message, L"Can't execute insert into nosuch values (1): MySql error 1146:"))
        << message.c_str();
    EXPECT_TRUE(log->has(L"MySQLDatabaseProvider Execute: insert into nosuch values (1)"));

    message = raisedMessage([&] { provider->query(L"select * from nosuch"); });
    EXPECT_TRUE(
        startsWith(message, L"Can't query select * from nosuch: MySQLDatabaseProvider error 1146:"))
        << message.c_str();
    EXPECT_TRUE(log->has(L"MySQLDatabaseProvider Query: select * from nosuch"));

    // A statement without rows sent as a query runs, then raises.
    provider->execute(L"create table t (id int auto_increment primary key, v varchar(10))");
    // A statement without rows sent through query still runs, so the row is inserted and
    // lastInsertId reads 1, yet query raises because there is no result to read.
    message = raisedMessage([&] { provider->query(L"insert into t (v) values ('x')"); });
    EXPECT_TRUE(startsWith(message, L"Can't get result for query insert into t"))
        << message.c_str();
    EXPECT_EQ(admin().value("select count(*) from t"), "1");
    EXPECT_EQ(provider->lastInsertId(), 1);
}

TEST_F(ProviderTest, PasswordsNeverReachTheLogOrTheErrorText) {
    log->clear();
    // The literal holds a backslash-escaped quote; the whole literal up to its real closing quote
    // appears as '*', so no part of it leaks into the error or the log.
    const std::wstring message = raisedMessage(
        [&] { provider->execute(L"SET PASSWORD FOR 'nobody'@'nowhere' = PASSWORD('S3cr\\'et')"); });
    EXPECT_NE(message.find(L"PASSWORD('*')"), std::wstring::npos) << message.c_str();
    EXPECT_EQ(message.find(L"S3cr"), std::wstring::npos);
    EXPECT_TRUE(log->contains(L"PASSWORD('*')"));
    for (const auto& text : log->texts())
        EXPECT_EQ(text.find(L"S3cr"), std::wstring::npos) << text.c_str();
}

// The message of the error that running the statement raises, alone or in a batch.
std::wstring raisedByExecute(MySQLDatabaseProvider& provider, const std::wstring& statement,
                             bool batched) {
    // Batched, the statement is only queued, and send() makes the round trip so that its error is
    // raised inside the lambda; alone, execute raises directly.
    return raisedMessage([&] {
        if (!batched)
            return provider.execute(statement);
        StatementBatch batch(&provider);
        provider.execute(statement);
        batch.send();
    });
}

// A settings row's secret and a secret column's value in the upgrade's own statement forms: the
// log line and the error text show '*' for each, also where the server quotes the value it
// refuses, alone and in a batch.
TEST_F(ProviderTest, SecretValuesOfStatementsNeverReachTheLogOrTheErrorText) {
    // val is unique and api_key already holds the secret, so each statement below repeats that
    // value and fails with a duplicate-entry error in which the server quotes it.
    provider->execute(L"create table misc (param varchar(64) primary key, val varchar(64) unique)");
    provider->execute(L"insert into misc values ('api_key', 'Ak-Secret-1')");
    const std::wstring statements[] = {
        L"INSERT INTO misc(param,val) VALUES ('smtp_password','Ak-Secret-1')",
        L"UPDATE misc SET val='Ak-Secret-1' WHERE param='api_key2'",
        L"INSERT INTO misc SET param='db_pass', val='Ak-Secret-1'",
    };
    for (const bool batched : {false, true}) {
        for (const auto& statement : statements) {
            // Recreating api_key2 each round gives the UPDATE a row to match, so it collides on
            // the unique value instead of changing nothing.
            provider->execute(L"insert into misc values ('api_key2', 'x') on duplicate key update "
                              L"val = 'x'");
            log->clear();
            // The secret must be masked both where the statement quotes it and where the server's
            // duplicate-entry text quotes it back.
            const std::wstring message = raisedByExecute(*provider, statement, batched);
            EXPECT_NE(message.find(L"Duplicate entry '*' for key"), std::wstring::npos) << message;
            EXPECT_EQ(message.find(L"Secret"), std::wstring::npos) << message;
            EXPECT_TRUE(log->contains(L"'*'"));
            for (const auto& text : log->texts())
                EXPECT_EQ(text.find(L"Secret"), std::wstring::npos) << text;
        }
    }
}

// A statement whose only secret is a connection string's password, which masking shows as
// "PWD=*" without quotes: the server's quote of the value it refuses is masked too, in the error
// text of execute, alone and in a batch, and of query, and in the log.
TEST_F(ProviderTest, AConnectionStringsPasswordNeverReachesTheErrorTextOrTheLog) {
    // One string has PWD= with a plain value, the other a braced password that holds a semicolon;
    // both are escaped by the provider, and inserting either again breaks the unique key.
    provider->execute(L"create table dsn (cstring varchar(200) unique)");
    const std::wstring rows[] = {L"DSN=a;UID=u;PWD=Cs-Secret-1",
                                 L"Server=h;Password = {Cs;Secret-2}"};
    for (const auto& row : rows)
        provider->execute(L"insert into dsn values ('" + provider->escape(row) + L"')");
    for (const bool batched : {false, true}) {
        for (const auto& row : rows) {
            log->clear();
            const std::wstring statement =
                L"INSERT INTO dsn(cstring) VALUES ('" + provider->escape(row) + L"')";
            const std::wstring message = raisedByExecute(*provider, statement, batched);
            EXPECT_NE(message.find(L"Duplicate entry '*' for key"), std::wstring::npos) << message;
            EXPECT_EQ(message.find(L"Secret"), std::wstring::npos) << message;
            for (const auto& text : log->texts())
                EXPECT_EQ(text.find(L"Secret"), std::wstring::npos) << text;
        }
    }
    log->clear();
    // The doubled equals sign is a syntax error, and the server quotes the text from there on,
    // which holds the connection string's password.
    const std::wstring message = raisedMessage([&] {
        VRecordSet(provider->query(L"select 1 from dsn where cstring = = 'DSN=a;PWD=Cs-Secret-3'"));
    });
    EXPECT_NE(message.find(L": MySQLDatabaseProvider error 1064:"), std::wstring::npos) << message;
    EXPECT_EQ(message.find(L"Secret"), std::wstring::npos) << message;
    for (const auto& text : log->texts())
        EXPECT_EQ(text.find(L"Secret"), std::wstring::npos) << text;
}

// A secret compared with a column in a query's or a statement's WHERE, either side and in
// either order: the server quotes it back in its syntax error, where nothing tells what it is.
// Neither the error text (of query, of execute alone and batched) nor the log holds it.
TEST_F(ProviderTest, ASecretComparedInAWhereNeverReachesTheErrorTextOrTheLog) {
    provider->execute(L"create table accounts (id int, password varchar(64))");
    provider->execute(L"create table misc (param varchar(64), val varchar(64))");
    // Each statement has a doubled equals sign or a misplaced one right before the secret, so the
    // server's near text begins with the secret; the cases put the secret on either side of its
    // column and before or after a named parameter.
    const std::wstring statements[] = {
        L"SELECT id FROM accounts WHERE password = = 'Cmp-Secret-1'",
        L"SELECT val FROM misc WHERE param = 'api_key' AND val = = 'Cmp-Secret-2'",
        L"DELETE FROM misc WHERE val = = 'Cmp-Secret-3' AND 'smtp_password' = param",
        L"DELETE FROM accounts WHERE 'Cmp-Secret-4' = password LIMIT = 1",
    };
    const auto expectNoSecret = [&](const std::wstring& message) {
        EXPECT_NE(message.find(L" error 1064:"), std::wstring::npos) << message;
        // The server's quote must appear as near '*', proving the secret was replaced rather than
        // the text cut away.
        EXPECT_NE(message.find(L"near '*'"), std::wstring::npos) << message;
        EXPECT_EQ(message.find(L"Secret"), std::wstring::npos) << message;
        for (const auto& text : log->texts())
            EXPECT_EQ(text.find(L"Secret"), std::wstring::npos) << text;
    };
    for (const auto& statement : statements) {
        log->clear();
        // Wrapping the result in a temporary VRecordSet runs the query path; execute is then tried
        // alone and batched with the same statement.
        expectNoSecret(raisedMessage([&] { VRecordSet(provider->query(statement)); }));
        for (const bool batched : {false, true}) {
            log->clear();
            expectNoSecret(raisedByExecute(*provider, statement, batched));
        }
    }
}

// A secret after a subquery that orders, and one written without its quotes (which the server
// quotes back as an unknown column's name): neither reaches the error text or the log, as a
// query, and executed alone and in a batch.
TEST_F(ProviderTest, ASecretAfterASubqueryOrWithoutItsQuotesNeverReachesTheErrorTextOrTheLog) {
    provider->execute(L"create table misc (id int, param varchar(64), val varchar(64))");
    // Three cases: a syntax error after a subquery that orders, and an unquoted secret that the
    // server reports as an unknown column, once in a WHERE and once in an UPDATE's SET.
    const struct {
        std::wstring statement;
        std::wstring serverText;
    } cases[] = {
        {L"SELECT val FROM misc WHERE param = 'smtp_password' AND id IN (SELECT id FROM misc "
         L"ORDER BY id) AND val = = 'Sub-Secret-1'",
         L" error 1064:"},
        {L"SELECT val FROM misc WHERE param = 'smtp_password' AND id IN (SELECT id FROM misc "
         L"ORDER BY id) AND val = SubSecret2",
         L" error 1054:Unknown column '*' in 'WHERE'"},
        {L"UPDATE misc SET val = SubSecret3 WHERE id IN (SELECT id FROM misc ORDER BY id) AND "
         L"param = 'smtp_password'",
         L" error 1054:Unknown column '*' in 'SELECT'"},
    };
    for (const auto& c : cases) {
        const auto expectNoSecret = [&](const std::wstring& message) {
            EXPECT_NE(message.find(c.serverText), std::wstring::npos) << message;
            EXPECT_EQ(message.find(L"Secret"), std::wstring::npos) << message;
            // The log must show '*', so the secret was masked and not merely absent from the
            // lines.
            EXPECT_TRUE(log->contains(L"'*'"));
            for (const auto& text : log->texts())
                EXPECT_EQ(text.find(L"Secret"), std::wstring::npos) << text;
        };
        log->clear();
        expectNoSecret(raisedMessage([&] { VRecordSet(provider->query(c.statement)); }));
        for (const bool batched : {false, true}) {
            log->clear();
            expectNoSecret(raisedByExecute(*provider, c.statement, batched));
        }
    }
}

TEST_F(ProviderTest, EscapedValuesRoundTrip) {
    provider->execute(L"create table t (v text character set utf8mb4)");
    // The values cover quotes, backslashes, control characters, a character outside the basic
    // plane, an injection attempt, an embedded NUL and backslash-quote sequences.
    const std::wstring values[] = {L"it's",
                                   L"back\\slash",
                                   L"\"double\"",
                                   L"line\nbreak\ttab\r",
                                   L"\u00FC\u00DF\u20AC\u65E5\U0001F600",
                                   L"'; drop table t; --",
                                   std::wstring(L"nul\0and\x1A", 11),
                                   L"\\'\\\\"};
    // In both the session's modes: with backslash escapes, and with quotes only doubled.
    for (const wchar_t* mode :
         {L"SET SESSION sql_mode = ''", L"SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'"}) {
        // Under NO_BACKSLASH_ESCAPES a backslash is an ordinary character, so escape must produce
        // text that reads back the same in both modes.
        provider->execute(mode);
        for (const auto& value : values) {
            provider->execute(L"delete from t");
            provider->execute(L"insert into t values ('" + provider->escape(value) + L"')");
            VRecordSet row(provider->query(L"select v from t"));
            ASSERT_TRUE(row.next());
            EXPECT_EQ(row.get(0), value) << mode;
        }
    }
}

TEST_F(ProviderTest, ReplaceTurnsTheInsertIntoReplace) {
    provider->execute(L"create table misc (param varchar(100) primary key, val text)");
    // The first argument is not used; an insert in either letter case is run as REPLACE, so the
    // second call overwrites row a, leaving one row with value 2.
    provider->replace(L"ignored", L"insert into misc (param, val) values ('a', '1')");
    provider->replace(L"ignored", L"INSERT INTO misc (param, val) VALUES ('a', '2')");
    EXPECT_EQ(admin().rows("select param, val from misc").size(), 1u);
    EXPECT_EQ(admin().value("select val from misc"), "2");
    // A leading space, a bare INSERT and an UPDATE are refused, each with the statement appended
    // to the message.
    for (const wchar_t* bad : {L" INSERT INTO misc VALUES ('b', '3')", L"INSERT", L"UPDATE misc"}) {
        EXPECT_EQ(raisedMessage([&] { provider->replace(L"", bad); }),
                  std::wstring(L"Can't execute replace(). Invalid INSERT request: ") + bad);
    }
}

TEST_F(ProviderTest, NextIdIncreasesAndKeepsOneCounterRow) {
    // Three calls must return strictly increasing ids while the counter table never grows past one
    // row.
    admin().execute("create table ms_jet_counter (id int auto_increment primary key, val int)");
    std::int64_t previous = 0;
    for (int i = 0; i < 3; ++i) {
        const std::int64_t id = provider->nextId(L"clients", L"id");
        EXPECT_GT(id, previous);
        previous = id;
    }
    EXPECT_EQ(admin().value("select count(*) from ms_jet_counter"), "1");
}

TEST_F(ProviderTest, TableExistsMatchesTheNameNotAPattern) {
    admin().execute("create table Foo_Bar (i int)");
    admin().execute("create table fooxbaz (i int)");
    // Matching ignores letter case but takes the name literally: '_' and '%' are not wildcards,
    // and a quoted condition matches nothing.
    EXPECT_TRUE(provider->tableExists(L"foo_bar"));
    EXPECT_TRUE(provider->tableExists(L"FOO_BAR"));
    EXPECT_FALSE(provider->tableExists(L"foo_baz")) << "'_' is not a wildcard";
    EXPECT_FALSE(provider->tableExists(L"foo%"));
    EXPECT_FALSE(provider->tableExists(L"x' or '1'='1"));
}

TEST_F(ProviderTest, TransactionsAreCountedAndRolledBack) {
    provider->execute(L"create table t (i int) engine=InnoDB");
    // The level counts open transactions: a rollback at level 1 brings it to 0 and discards the
    // insert, while a commit keeps the row.
    provider->beginTransaction();
    provider->execute(L"insert into t values (1)");
    EXPECT_EQ(provider->transactionLevel(), 1);
    provider->rollback();
    EXPECT_EQ(provider->transactionLevel(), 0);
    EXPECT_EQ(admin().value("select count(*) from t"), "0");

    provider->beginTransaction();
    provider->execute(L"insert into t values (2)");
    provider->commit();
    EXPECT_EQ(admin().value("select count(*) from t"), "1");

    // A commit with no open transaction lowers the level below zero instead of raising.
    provider->commit();
    EXPECT_EQ(provider->transactionLevel(), -1) << "commit without begin";
}

// The panel's sessions read what other sessions have not committed yet; a process that asks
// for committed reads sees only committed rows, as a transaction that the server still rolls
// back is not there.
TEST_F(ProviderTest, TheSessionIsolationDecidesWhetherUncommittedRowsAreSeen) {
    provider->execute(L"create table t (i int) engine=InnoDB");
    MySQLDatabaseProvider writer;
    // The writer holds an uncommitted insert for the whole test; each call of seen opens a new
    // reader, which takes the isolation in force when it connects.
    connectToTestDatabase(writer, databaseName());
    writer.beginTransaction();
    writer.execute(L"insert into t values (1)");
    const auto seen = [&] {
        MySQLDatabaseProvider reader;
        connectToTestDatabase(reader, databaseName());
        VRecordSet rows(reader.query(L"select count(*) from t"));
        EXPECT_TRUE(rows.next());
        return rows.get(0);
    };
    EXPECT_EQ(seen(), L"1");
    // setSessionIsolation is static, so it affects every later connection in the process;
    // restoring read-uncommitted keeps the default for the following tests.
    MySQLDatabaseProvider::setSessionIsolation(MySQLDatabaseProvider::Isolation::readCommitted);
    EXPECT_EQ(seen(), L"0");
    MySQLDatabaseProvider::setSessionIsolation(MySQLDatabaseProvider::Isolation::readUncommitted);
    EXPECT_EQ(seen(), L"1");
    writer.rollback();
}

TEST_F(ProviderTest, SetUserPasswordChangesEveryAccountOfTheUser) {
    // The process id makes the user name unique, and the user gets one account on each of two
    // hosts.
    const std::string user = "pw" + std::to_string(::getpid());
    for (const char* host : {"localhost", "127.0.0.1"})
        admin().execute("create user '" + user + "'@'" + host + "' identified by 'old'");
    log->clear();
    // After the call the session's current database is mysql, and no logged line holds the new
    // password.
    provider->setUserPassword(w(user), L"n'ew S3cret", L"ignored");
    VRecordSet current(provider->query(L"select database()"));
    ASSERT_TRUE(current.next());
    EXPECT_EQ(current.get(0), L"mysql");
    for (const auto& text : log->texts())
        EXPECT_EQ(text.find(L"S3cret"), std::wstring::npos) << text.c_str();

    const auto& server = mariaDbServer();
    MySQLDatabaseProvider asUser;
    // The new password works over TCP, and the old one fails for the socket account, so both
    // accounts were changed.
    EXPECT_NO_THROW(asUser.connect(w(server.host), L"", w(user), L"n'ew S3cret",
                                   static_cast<int>(server.port), L""));
    EXPECT_THROW(asUser.connect(L"localhost", L"", w(user), L"old", 0, w(server.socket)),
                 VDatabase::ConnectException);
    for (const char* host : {"localhost", "127.0.0.1"})
        admin().execute("drop user '" + user + "'@'" + host + "'");
}

// Reconnect through the callback when the server drops the connection.
struct CountingCallback : IReconnectCallback {
    // Counts every reconnect and then runs the test's action, so a test chooses whether
    // reconnecting succeeds, does nothing, fails again or throws.
    explicit CountingCallback(std::function<void(IDatabaseProvider*)> action)
        : action(std::move(action)) {}
    void reconnect(IDatabaseProvider* provider) override {
        ++calls;
        action(provider);
    }
    std::function<void(IDatabaseProvider*)> action;
    int calls = 0;
};

class ReconnectTest : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        provider->execute(L"create table t (i int)");
    }
    // Ends the provider's connection from the test's own connection.
    void killProviderConnection() {
        // The provider's own session id is killed from the admin connection, so the provider
        // learns of the loss only on its next statement.
        VRecordSet id(provider->query(L"select connection_id()"));
        ASSERT_TRUE(id.next());
        admin().killConnection(cstr(id.get(0), CP_UTF8));
    }
    std::wstring lostError(const std::function<void()>& statement) {
        const std::wstring message = raisedMessage(statement);
        // Either of the two client codes for a lost connection is accepted.
        EXPECT_TRUE(message.find(L"error 2006:") != std::wstring::npos ||
                    message.find(L"error 2013:") != std::wstring::npos)
            << message.c_str();
        return message;
    }
};

TEST_F(ReconnectTest, ALostConnectionIsReconnectedOnceThroughTheCallback) {
    // The callback connects the provider again with the test parameters, as a real reconnect
    // would.
    CountingCallback callback(
        [&](IDatabaseProvider* p) { connectToTestDatabase(*p, databaseName()); });
    provider->setReconnectCallback(&callback);

    // The execute after the kill succeeds through one callback call; the count of 1 read
    // afterwards proves that the insert landed on the new session.
    killProviderConnection();
    provider->execute(L"insert into t values (1)");
    EXPECT_EQ(callback.calls, 1);
    EXPECT_TRUE(log->has(L"MySQLDatabaseProvider::execute reconnect"));

    killProviderConnection();
    VRecordSet rows(provider->query(L"select count(*) from t"));
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.get(0), L"1");
    EXPECT_EQ(callback.calls, 2);
    EXPECT_TRUE(log->has(L"MySQLDatabaseProvider::query reconnect"));
}

// The statements of a transaction whose connection is lost are never sent again: on a new
// connection they would run outside it, without its first part, and its commit would succeed.
// The statement raises, the commit raises, and a rollback renews the connection for what
// comes after.
TEST_F(ReconnectTest, AConnectionLostInsideATransactionEndsItWithAnError) {
    CountingCallback callback(
        [&](IDatabaseProvider* p) { connectToTestDatabase(*p, databaseName()); });
    provider->setReconnectCallback(&callback);
    const struct {
        const char* name;
        bool batched;
        bool commit;
    } cases[] = {{"one by one, then commit", false, true},
                 {"in a statement batch, then commit", true, true},
                 {"one by one, then rollback", false, false}};
    // In each case the first insert is inside the transaction on the killed session; the next
    // statement, alone or batched, raises without calling the callback, and ending the transaction
    // leaves level 0 with no rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        admin().execute("delete from t");
        callback.calls = 0;
        provider->beginTransaction();
        provider->execute(L"insert into t values (1)");
        killProviderConnection();
        const std::wstring message = lostError([&] {
            if (!c.batched)
                return provider->execute(L"insert into t values (2)");
            StatementBatch batch(provider.get());
            provider->execute(L"insert into t values (2)");
            provider->execute(L"insert into t values (3)");
            batch.finish();
        });
        EXPECT_NE(message.find(L"lost inside a transaction"), std::wstring::npos)
            << message.c_str();
        EXPECT_EQ(callback.calls, 0);
        if (c.commit)
            EXPECT_NE(raisedMessage([&] { provider->commit(); }).find(L"is not committed"),
                      std::wstring::npos);
        else
            provider->rollback();
        EXPECT_EQ(provider->transactionLevel(), 0);
        EXPECT_EQ(admin().value("select count(*) from t"), "0");
        // Only a statement after the transaction has ended reconnects, with one callback call, and
        // its row is the only one in the table.
        provider->execute(L"insert into t values (4)");
        EXPECT_EQ(callback.calls, 1);
        EXPECT_EQ(admin().value("select count(*) from t"), "1");
    }
}

TEST_F(ReconnectTest, WithoutACallbackTheLostConnectionRaises) {
    killProviderConnection();
    lostError([&] { provider->execute(L"insert into t values (1)"); });
    // Without a callback nothing reconnects, so the provider stays dead and ping fails.
    EXPECT_FALSE(provider->ping());
}

TEST_F(ReconnectTest, ASecondFailureAfterTheRetryRaises) {
    // The retry after the empty callback meets the same dead connection and raises instead of
    // calling the callback a second time.
    CountingCallback callback([](IDatabaseProvider*) {}); // leaves the connection dead
    provider->setReconnectCallback(&callback);
    killProviderConnection();
    lostError([&] { provider->query(L"select 1"); });
    EXPECT_EQ(callback.calls, 1);
}

TEST_F(ReconnectTest, AReconnectThatLosesTheConnectionAgainDoesNotRecurse) {
    // The callback's own statement fails with a lost connection as well.
    CountingCallback callback([](IDatabaseProvider* p) { p->execute(L"select 1"); });
    provider->setReconnectCallback(&callback);
    killProviderConnection();
    lostError([&] { provider->execute(L"insert into t values (1)"); });
    EXPECT_EQ(callback.calls, 1);

    // The provider still retries later statements once the guard is gone.
    CountingCallback good([&](IDatabaseProvider* p) { connectToTestDatabase(*p, databaseName()); });
    provider->setReconnectCallback(&good);
    // The connection is still dead, so this statement reconnects through the working callback with
    // one call.
    provider->execute(L"insert into t values (2)");
    EXPECT_EQ(good.calls, 1);
}

TEST_F(ReconnectTest, TheStatementsOfAConnectNeverCallTheCallback) {
    const auto& server = mariaDbServer();
    // The proxy forwards to the server but drops each session it relays.
    SessionDroppingProxy proxy(server.host, server.port);
    auto connectThroughProxy = [&](IDatabaseProvider* p) {
        p->connect(w(server.host), w(databaseName()), w(server.login), w(server.password),
                   static_cast<int>(proxy.port()), L"");
    };
    CountingCallback callback(connectThroughProxy);

    // A session dropped while connect sets it up is the connect's failure.
    MySQLDatabaseProvider other;
    other.setReconnectCallback(&callback);
    // The failure comes from connect's own setup statements, which never reach the callback and
    // leave the provider disconnected.
    lostError([&] { connectThroughProxy(&other); });
    EXPECT_EQ(callback.calls, 0);
    EXPECT_FALSE(other.isConnected());

    // Reconnecting to a server that drops every new session ends after one attempt.
    provider->setReconnectCallback(&callback);
    killProviderConnection();
    // The callback's connect through the proxy fails inside the reconnect, with no further
    // attempt; the two dropped sessions are the one above and this one.
    lostError([&] { provider->execute(L"insert into t values (1)"); });
    EXPECT_EQ(callback.calls, 1);
    EXPECT_EQ(proxy.sessionsDropped(), 2);
}

TEST_F(ReconnectTest, ACallbackErrorPassesOutUnchanged) {
    // The callback's exception reaches the caller with its own message, not wrapped in a
    // lost-connection error.
    CountingCallback callback(
        [](IDatabaseProvider*) { throw vexception(L"no parameters", VPLACE(L"", "test")); });
    provider->setReconnectCallback(&callback);
    killProviderConnection();
    EXPECT_EQ(raisedMessage([&] { provider->execute(L"select 1"); }), L"no parameters");
}

// Statement batches: several statements to one round trip, with the log and the errors of the
// one-by-one form.
class StatementBatchTest : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        provider->execute(L"create table t (i int primary key, v varchar(20))");
        log->clear();
    }
    // The statement as a caller that logs its own line sends it.
    void executeLogged(const std::wstring& statement) {
        // Attaches the caller's SQL line to the next statement, as KDXDatabase does, so both lines
        // are written when the statement really runs.
        provider->logBeforeNextStatement(L"SQL: " + statement);
        provider->execute(statement);
    }
    // An absent value comes back as an empty string.
    std::string rows() { return admin().value("select count(*) from t").value_or(""); }
    static std::wstring insert(int i) {
        return L"insert into t values (" + std::to_wstring(i) + L", 'v" + std::to_wstring(i) +
               L"')";
    }
    // The log lines of the statements, in order.
    std::vector<std::wstring> statementLines() const {
        // Keeps only the statement lines, the caller's and the provider's, leaving errors and
        // other messages out.
        std::vector<std::wstring> lines;
        for (const auto& text : log->texts())
            if (startsWith(text, L"SQL: ") || startsWith(text, L"MySQLDatabaseProvider "))
                lines.push_back(text);
        return lines;
    }
    static std::vector<std::wstring> loggedAsOneByOne(const std::vector<std::wstring>& statements) {
        // For each statement the caller's line comes first, then the provider's Execute line.
        std::vector<std::wstring> lines;
        for (const auto& statement : statements) {
            lines.push_back(L"SQL: " + statement);
            lines.push_back(L"MySQLDatabaseProvider Execute: " + statement);
        }
        return lines;
    }
};

TEST_F(StatementBatchTest, StatementsWaitUntilSomethingIsReadThenRunAndAreLoggedInOrder) {
    provider->beginStatementBatch();
    for (int i = 1; i <= 3; ++i)
        executeLogged(insert(i));
    // Queued statements reach the server only when something is read, and their lines are written
    // only then.
    EXPECT_EQ(rows(), "0") << "sent before anything was read";
    EXPECT_TRUE(statementLines().empty()) << "logged before they ran";

    VRecordSet count(provider->query(L"select count(*) from t"));
    ASSERT_TRUE(count.next());
    EXPECT_EQ(count.get(0), L"3");
    auto expected = loggedAsOneByOne({insert(1), insert(2), insert(3)});
    expected.push_back(L"MySQLDatabaseProvider Query: select count(*) from t");
    // The three statements' lines arrive in queue order, followed by the query that sent them.
    EXPECT_EQ(statementLines(), expected);

    // lastInsertId reads the connection as well; the batch stays open after a read.
    provider->execute(L"create table a (id int auto_increment primary key)");
    provider->execute(L"insert into a values (null), (null)");
    // lastInsertId also sends the queue; a multi-row insert reports the first id, 1, and the batch
    // stays open.
    EXPECT_EQ(provider->lastInsertId(), 1);
    provider->execute(insert(4));
    provider->endStatementBatch();
    EXPECT_EQ(rows(), "4");
    EXPECT_FALSE(provider->statementBatchOpen());
}

TEST_F(StatementBatchTest, AFullBatchIsSentAtOnce) {
    // With room for two, the second statement fills the batch and sends both; the third waits for
    // endStatementBatch.
    provider->beginStatementBatch(2);
    executeLogged(insert(1));
    EXPECT_EQ(rows(), "0");
    executeLogged(insert(2));
    EXPECT_EQ(rows(), "2");
    executeLogged(insert(3));
    EXPECT_EQ(rows(), "2");
    provider->endStatementBatch();
    EXPECT_EQ(rows(), "3");
    EXPECT_EQ(statementLines(), loggedAsOneByOne({insert(1), insert(2), insert(3)}));
}

// The failing statement raises the error it raises alone; the statements after it neither run
// nor reach the log, and the batch is closed.
TEST_F(StatementBatchTest, AFailingStatementEndsTheBatchAsItEndsTheOneByOneForm) {
    // The failure is placed first, in the middle as a duplicate key, and last as an unknown
    // column.
    const std::vector<std::vector<std::wstring>> failingPlaces = {
        {L"insert into nosuch values (1)", insert(1), insert(2)},
        {insert(1), insert(1), insert(2)},
        {insert(1), insert(2), L"update t set nosuch = 1"},
    };
    for (const auto& statements : failingPlaces) {
        admin().execute("delete from t");
        log->clear();
        std::wstring oneByOne;
        std::size_t ran = 0;
        for (const auto& statement : statements) {
            // raisedMessage gives (nothing raised) when the call does not throw; ran ends as the
            // index of the failing statement.
            oneByOne = raisedMessage([&] { executeLogged(statement); });
            if (oneByOne != L"(nothing raised)")
                break;
            ++ran;
        }
        const auto oneByOneLines = statementLines();
        const std::string oneByOneRows = rows();

        admin().execute("delete from t");
        log->clear();
        provider->beginStatementBatch();
        for (const auto& statement : statements)
            executeLogged(statement);
        // The batch must raise the same error and leave the same lines and rows as the one-by-one
        // run.
        const std::wstring batched = raisedMessage([&] { provider->endStatementBatch(); });
        EXPECT_EQ(batched, oneByOne);
        EXPECT_TRUE(startsWith(batched, L"Can't execute " + statements[ran] + L": MySql error"))
            << batched.c_str();
        EXPECT_EQ(statementLines(), oneByOneLines);
        EXPECT_EQ(rows(), oneByOneRows);
        EXPECT_FALSE(provider->statementBatchOpen());
    }
}

// Only the statement's own text decides: one that holds a ';' travels alone, so a statement
// that is really two fails as it does without a batch.
TEST_F(StatementBatchTest, AStatementHoldingASemicolonRunsAlone) {
    provider->beginStatementBatch();
    executeLogged(insert(1));
    const std::wstring two = L"insert into t values (8, 'x'); insert into t values (9, 'y')";
    // The queued insert is sent before the statement with the semicolon, which then fails alone
    // with a syntax error, leaving one row.
    const std::wstring message = raisedMessage([&] { executeLogged(two); });
    EXPECT_TRUE(startsWith(message, L"Can't execute " + two + L": MySql error 1064:"))
        << message.c_str();
    EXPECT_EQ(rows(), "1");
    provider->endStatementBatch();
    EXPECT_EQ(statementLines(), loggedAsOneByOne({insert(1), two}));
}

// The multi-statement option costs a round trip once, not per batch; a statement holding a
// ';' still runs alone after a batch left the option on, as a statement or as a query.
TEST_F(StatementBatchTest, TheMultiStatementOptionIsSwitchedOnceAndNeverSplitsAStatement) {
    const auto switches = [&] {
        // Com_set_option counts how often the session switched an option; three batches must cost
        // only one switch.
        VRecordSet status(provider->query(L"SHOW SESSION STATUS LIKE 'Com_set_option'"));
        EXPECT_TRUE(status.next());
        return std::stoi(status.get(1));
    };
    const int before = switches();
    for (int i = 0; i < 3; ++i) {
        provider->beginStatementBatch();
        provider->execute(insert(2 * i + 1));
        provider->execute(insert(2 * i + 2));
        provider->endStatementBatch();
    }
    EXPECT_EQ(switches() - before, 1);

    const std::wstring two = L"insert into t values (8, 'x'); insert into t values (9, 'y')";
    // With the option still on, the text of two statements is still sent as one and fails, whether
    // through execute or through query; the count of 6 rows comes from the three batches.
    EXPECT_TRUE(startsWith(raisedMessage([&] { provider->execute(two); }),
                           L"Can't execute " + two + L": MySql error 1064:"));
    EXPECT_TRUE(startsWith(raisedMessage([&] { provider->query(L"select 1; " + two); }),
                           L"Can't query select 1; " + two));
    EXPECT_EQ(rows(), "6");
}

TEST_F(StatementBatchTest, PasswordsAreMaskedInTheLinesOfABatch) {
    provider->beginStatementBatch();
    provider->execute(insert(1));
    // The batch's error and every logged line show the password literal as '*'.
    provider->execute(L"SET PASSWORD FOR 'nobody'@'nowhere' = PASSWORD('S3cr\\'et')");
    const std::wstring message = raisedMessage([&] { provider->endStatementBatch(); });
    EXPECT_NE(message.find(L"PASSWORD('*')"), std::wstring::npos) << message.c_str();
    for (const auto& text : log->texts())
        EXPECT_EQ(text.find(L"S3cr"), std::wstring::npos) << text.c_str();
}

// Records how the lines arrive: the size of every group, a single line as a group of one.
struct LineGroups : ILogHandler {
    std::vector<std::size_t> sizes;
    void handle(LogLevel, const std::wstring&) override { sizes.push_back(1); }
    // Records the size of each group of lines the handler is given in one call.
    void handleLines(LogLevel, std::span<const std::wstring> lines) override {
        sizes.push_back(lines.size());
    }
};

// A log file takes the lines of a round trip in one write, and a statement's lines with the
// caller's line in one write; a failing statement's lines come with those before it.
TEST_F(StatementBatchTest, TheLinesOfARoundTripOrOfAStatementArriveTogether) {
    struct Case {
        const char* what;
        std::vector<std::wstring> statements;
        bool batch;
        std::vector<std::size_t> groups;
    };
    // Alone, each statement's two lines come together; a round trip of three gives six lines at
    // once; with a failing second statement the first two statements' four lines arrive and the
    // third is never logged; a semicolon statement sends the queued insert, then travels alone.
    const Case cases[] = {
        {"one by one", {insert(1), insert(2)}, false, {2, 2}},
        {"one round trip", {insert(1), insert(2), insert(3)}, true, {6}},
        {"a failing second statement", {insert(1), insert(1), insert(2)}, true, {4}},
        {"a statement holding a ';' alone", {insert(1), L"select 1; select 2"}, true, {2, 2}},
    };
    for (const Case& c : cases) {
        admin().execute("delete from t");
        LineGroups groups;
        if (c.batch)
            provider->beginStatementBatch();
        for (const auto& statement : c.statements)
            raisedMessage([&] { executeLogged(statement); });
        if (c.batch)
            raisedMessage([&] { provider->endStatementBatch(); });
        EXPECT_EQ(groups.sizes, c.groups) << c.what;
    }
}

TEST_F(StatementBatchTest, AScopeLeftByAnExceptionStillSendsWhatItQueued) {
    try {
        StatementBatch batch(provider.get());
        provider->execute(insert(1));
        provider->execute(insert(2));
        // Leaving the scope by the exception still sends both queued inserts and closes the batch.
        throw std::runtime_error("the caller fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(rows(), "2");
    EXPECT_FALSE(provider->statementBatchOpen());

    {
        StatementBatch batch(provider.get());
        // At the end of the scope the queue is sent, and the duplicate-key error is written to the
        // log, not raised out of the scope.
        provider->execute(insert(1)); // a duplicate key: the error is logged
    }
    EXPECT_TRUE(log->contains(L"Can't execute " + insert(1) + L": MySql error 1062:"));
}

TEST_F(ReconnectTest, ABatchWhoseConnectionIsLostIsSentAgainFromItsFirstStatement) {
    CountingCallback callback(
        [&](IDatabaseProvider* p) { connectToTestDatabase(*p, databaseName()); });
    provider->setReconnectCallback(&callback);
    // The session is killed before the batch opens, so its first round trip meets the dead
    // connection.
    killProviderConnection();
    log->clear();
    provider->beginStatementBatch();
    for (int i = 1; i <= 3; ++i)
        provider->execute(L"insert into t values (" + std::to_wstring(i) + L")");
    // After one reconnect the batch runs again from its first statement, leaving all three rows.
    provider->endStatementBatch();
    EXPECT_EQ(callback.calls, 1);
    EXPECT_EQ(admin().value("select count(*) from t"), "3");
    // The new session is set up before the batch goes on, as in the one-by-one form.
    const std::wstring execute = L"MySQLDatabaseProvider Execute: ";
    // The first statement's line appears only once, before the reconnect line; the new session's
    // setup statements come next, then statements two and three.
    EXPECT_EQ(
        log->texts(),
        (std::vector<std::wstring>{
            execute + L"insert into t values (1)", L"MySQLDatabaseProvider::execute reconnect",
            execute + L"SET SESSION TRANSACTION ISOLATION LEVEL READ "
                      L"UNCOMMITTED",
            L"MySQLDatabaseProvider Query: select version()", execute + L"SET NAMES 'utf8mb4'",
            execute + L"insert into t values (2)", execute + L"insert into t values (3)"}));
}

} // namespace
} // namespace tovix::test
