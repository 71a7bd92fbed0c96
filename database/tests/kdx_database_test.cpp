// The panel database against the private server, with the installation value in a registry
// of the test's own and the management service run as a process.
#include "database/kdx_database.h"
#include "database/mysql_provider.h"
#include "runtime/text.h"
#include "tests/harness/capturing_log.h"
#include "tests/harness/panel.h"
#include "tests/support/raised_message.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tovix::test {
namespace {

// Widens a UTF-8 string from the server fixture so it can be compared with the wide strings that
// readDbConnectionParams and the record sets hand back.
std::wstring w(const std::string& text) {
    return wstr(text, CP_UTF8);
}

// The log member collects the messages of the running test; the tests search it by exact text or
// compare positions to check the order in which lines were written.
class KDXDatabaseTest : public PanelTest {
protected:
    // Position of the first message with exactly this text (-1 when missing).
    long position(const std::wstring& text) {
        // Only a whole message equal to the text counts, not one that merely contains it; the
        // index lets a test check that one line came before another, as with the SQL line and the
        // provider line below.
        auto texts = log.texts();
        auto it = std::find(texts.begin(), texts.end(), text);
        return it == texts.end() ? -1 : static_cast<long>(it - texts.begin());
    }
    // EXPECT_TRUE rather than ASSERT_TRUE because gtest's ASSERT macros can only be used in
    // functions returning void, and this helper returns the name.
    std::string currentDatabase(KDXDatabase& db) {
        VRecordSet row = db.query(L"select database()");
        EXPECT_TRUE(row.next());
        return cstr(row.get(0), CP_UTF8);
    }
    CapturingLogHandler log;
};

TEST_F(KDXDatabaseTest, LogsEveryStatementBeforeTheProviderRunsIt) {
    KDXDatabase db;
    EXPECT_EQ(currentDatabase(db), databaseName());
    // Clearing after the first query drops the connect and session lines, so the positions below
    // count only the statements of this test.
    log.clear();
    db.execute(L"create table misc (param varchar(100) primary key, val text)");
    // The format fills %s with n and %d with 5, giving exactly insert into misc values ('n', '5'),
    // the text searched for below.
    db.executeFormat(L"insert into misc values ('%s', '%d')", L"n", 5);
    VRecordSet row = db.queryFormat(L"select val from misc where param = '%s'", L"n");
    ASSERT_TRUE(row.next());
    EXPECT_EQ(row.get(0), L"5");
    const long sql = position(L"SQL: insert into misc values ('n', '5')");
    const long provider =
        position(L"MySQLDatabaseProvider Execute: insert into misc values ('n', '5')");
    ASSERT_GE(sql, 0);
    // A greater position means the provider's line was captured after KDXDatabase's own SQL line.
    EXPECT_GT(provider, sql);
    EXPECT_GE(position(L"SQL: select val from misc where param = 'n'"), 0);

    // The SQL line is written before the provider runs the statement, so it appears even when the
    // server refuses it.
    EXPECT_THROW(db.execute(L"drop table nosuch"), vexception);
    EXPECT_GE(position(L"SQL: drop table nosuch"), 0) << "logged although it failed";

    // The password literal appears as '*' in the logged line, and the loop checks that no captured
    // message, the error included, holds the literal itself.
    EXPECT_THROW(db.execute(L"SET PASSWORD FOR 'x'@'y' = PASSWORD('Top$ecret')"), vexception);
    EXPECT_GE(position(L"SQL: SET PASSWORD FOR 'x'@'y' = PASSWORD('*')"), 0);
    for (const auto& text : log.texts())
        EXPECT_EQ(text.find(L"Top$ecret"), std::wstring::npos) << text.c_str();
}

TEST_F(KDXDatabaseTest, ConnectsWithParametersFromTheServiceWhenTheEnvironmentHasNone) {
    // With the parameters left to the service, the connection must still reach the same database
    // as when the environment supplies them.
    useServiceParameters();
    KDXDatabase db;
    EXPECT_EQ(currentDatabase(db), databaseName());
}

TEST_F(KDXDatabaseTest, ReadsEachParameterFromTheEnvironmentFirst) {
    const auto& server = mariaDbServer();
    {
        // The empty host therefore falls back to the service's host.
        ScopedEnv host("TOVIX_DB_HOST", ""); // empty counts as unset
        // A port without digits comes out as 0, not as the service's port, and the service is not
        // asked for it.
        ScopedEnv port("TOVIX_DB_PORT", "no digits");
        ScopedEnv name("TOVIX_DB_NAME", "from_env");
        std::wstring h, d, l, p, s;
        // Starting at -1 shows that the call writes the port rather than leaving it alone.
        int n = -1;
        readDbConnectionParams(h, d, l, p, n, s);
        EXPECT_EQ(h, w(server.host)) << "from the service";
        EXPECT_EQ(d, L"from_env");
        EXPECT_EQ(l, w(server.login));
        EXPECT_EQ(p, w(server.password));
        EXPECT_EQ(n, 0);
        EXPECT_EQ(s, L"") << "TOVIX_DB_SOCK unset";
    }
    // With the first scope ended the host, port and name variables are back to the fixture's
    // values; only the socket is set here.
    ScopedEnv socket("TOVIX_DB_SOCK", server.socket);
    // A host the caller already passes in is kept, while the empty name and the zero port are
    // filled in.
    std::wstring h = L"given", d, l, p, s;
    int n = 0;
    readDbConnectionParams(h, d, l, p, n, s);
    EXPECT_EQ(h, L"given");
    EXPECT_EQ(d, w(databaseName()));
    EXPECT_EQ(n, static_cast<int>(server.port));
    EXPECT_EQ(s, w(server.socket));
}

TEST_F(KDXDatabaseTest, RefusesToConnectWithoutTheInstallationValue) {
    const std::wstring refused = L"Unable to connect to Tovix database on service node";
    // An empty registry removes the installation value: the connecting constructor and an explicit
    // connect() raise the same message.
    registry->write("");
    EXPECT_EQ(raisedMessage([] { KDXDatabase db; }), refused);
    // Passing false builds the object without connecting, as the isConnected check shows.
    KDXDatabase db(false);
    EXPECT_FALSE(db.provider()->isConnected());
    EXPECT_EQ(raisedMessage([&] { db.connect(); }), refused);

    registry->write(installationRegistryText());
    db.connect();
    EXPECT_TRUE(db.provider()->isConnected());
    // Removing the value again makes connect fail even on an object that is already connected.
    registry->write("");
    EXPECT_EQ(raisedMessage([&] { db.connect(); }), refused) << "checked on every call";
}

TEST_F(KDXDatabaseTest, TheProviderNameComesFromTheService) {
    // The service's settings name the provider; with Oracle the constructor raises even without
    // connecting, so the provider is built at construction.
    auto settings = serviceSettings();
    settings[L"TOVIX_DATABASE_PROVIDER_NAME"] = L"Oracle";
    restartService(settings, {});
    EXPECT_EQ(raisedMessage([] { KDXDatabase db(false); }),
              L"Unable to build database provider Oracle");
}

TEST_F(KDXDatabaseTest, WithoutTheServiceTheDefaultsApplyAndThePasswordIsMissing) {
    ScopedTempDir empty;
    // No service answers in an empty run directory, so the defaults of the next lines apply.
    ScopedEnv runDir("TOVIX_RUN_DIR", empty.path()); // no service listens here
    KDXDatabase db; // provider "MySQL", parameters from the environment
    EXPECT_EQ(db.database.providerName(), L"MySQL");
    EXPECT_EQ(currentDatabase(db), databaseName());

    // Once the environment no longer supplies the parameters, the read raises, yet it has filled
    // host, login and database with the defaults localhost, admin and kdx first.
    useServiceParameters();
    std::wstring h, d, l, p, s;
    int n = 0;
    EXPECT_THROW(readDbConnectionParams(h, d, l, p, n, s), vexception);
    EXPECT_EQ(h, L"localhost");
    EXPECT_EQ(l, L"admin");
    EXPECT_EQ(d, L"kdx");
}

class PanelDataTest : public KDXDatabaseTest {
protected:
    // Each test starts from the same rows made through the admin connection: misc holds a NULL, an
    // empty and a set value, there is one admin client, domain 7 has a NULL, an empty and two real
    // names, and there is one service node.
    void SetUp() override {
        KDXDatabaseTest::SetUp();
        admin().execute("create table misc (param varchar(100) primary key, val text)");
        admin().execute("insert into misc values ('null', NULL), ('empty', ''), ('set', 'v')");
        admin().execute(
            "create table clients (id int primary key, type varchar(20), login varchar(20))");
        admin().execute("insert into clients values (1, 'admin', 'admin'), (2, 'client', 'jo')");
        admin().execute("create table domains (id int, name varchar(50))");
        admin().execute("insert into domains values (7, NULL), (7, ''), (7, 'example.test'), (7, "
                        "'other.test')");
        admin().execute("create table ServiceNodes (id int, ipAddress varchar(20))");
        admin().execute("insert into ServiceNodes values (1, 'local')");
    }
};

TEST_F(PanelDataTest, MiscParametersDefaultWhenMissingNullOrEmpty) {
    KDXDatabase db;
    EXPECT_EQ(db.getMiscParam(L"set", L"d"), L"v");
    // A NULL value, an empty value, a missing row and a name shaped to match every row if pasted
    // unquoted all return the default.
    for (const wchar_t* name : {L"null", L"empty", L"missing", L"x' or '1'='1"})
        EXPECT_EQ(db.getMiscParam(name, L"d"), L"d") << name;

    log.clear();
    // The name holds a quote; writing it twice replaces the first value, leaving a single row, and
    // the trailing backslash comes back unchanged.
    db.setMiscParam(L"it's", L"one");
    db.setMiscParam(L"it's", L"two\\");
    EXPECT_EQ(db.getMiscParam(L"it's", L""), L"two\\");
    EXPECT_EQ(admin().value("select count(*) from misc where param = 'it''s'"), "1");
    // The provider logs the write as REPLACE INTO, while no KDXDatabase SQL line for it appears.
    EXPECT_TRUE(log.contains(L"MySQLDatabaseProvider Execute: REPLACE INTO misc (param, val)"));
    EXPECT_FALSE(log.contains(L"SQL: INSERT INTO misc")) << "not logged by KDXDatabase";
}

TEST_F(PanelDataTest, ProductQueries) {
    KDXDatabase db;
    // Both ids come from the SetUp rows: the client of type admin and the only service node.
    EXPECT_EQ(db.getAdminClientId(), L"1");
    EXPECT_EQ(db.getManagementNodeId(), L"1");
    VRecordSet client = db.getClient(L"2");
    EXPECT_EQ(client.get(L"login"), L"jo") << "already on the client's row";
    EXPECT_EQ(raisedMessage([&] { db.getClient(L"99"); }), L"Cannot find client by ID 99");
    // For domain 7 the rows with a NULL and an empty name are passed over and example.test comes
    // back; an id without rows gives an empty string.
    EXPECT_EQ(db.getDomainName(L"7"), L"example.test");
    EXPECT_EQ(db.getDomainName(L"8"), L"");

    // Once their rows are gone, each lookup raises its own message.
    admin().execute("delete from clients where type = 'admin'");
    admin().execute("delete from ServiceNodes");
    EXPECT_EQ(raisedMessage([&] { db.getAdminClientId(); }), L"Unable to find admin client");
    EXPECT_EQ(raisedMessage([&] { db.getManagementNodeId(); }), L"Unable to find management node");
}

TEST_F(PanelDataTest, IdsThatAreNotDecimalNumbersNeverReachAStatement) {
    KDXDatabase db;
    log.clear();
    // An injected condition, an empty id, a negative id, a trailing parenthesis and a non-ASCII
    // digit are each refused before any statement is built.
    for (const wchar_t* id : {L"2 or 1=1", L"", L"-1", L"2)", L"\u0662"}) {
        EXPECT_THROW(db.getClient(id), vexception) << id;
        EXPECT_THROW(db.getDomainName(id), vexception) << id;
    }
    EXPECT_FALSE(log.contains(L"SQL: ")) << "nothing was sent";
}

TEST_F(PanelDataTest, ReconnectCallbackReadsFreshParameters) {
    KDXDatabase db;
    ReconnectCallbackKDX callback;
    // After the session is killed, the next read fails on the dead connection; the callback
    // connects again and the read is retried, returning v.
    db.provider()->setReconnectCallback(&callback);
    VRecordSet id = db.query(L"select connection_id()");
    ASSERT_TRUE(id.next());
    admin().killConnection(cstr(id.get(0), CP_UTF8));
    EXPECT_EQ(db.getMiscParam(L"set", L""), L"v");
    EXPECT_TRUE(log.has(L"MySQLDatabaseProvider::query reconnect"));
}

} // namespace
} // namespace tovix::test
