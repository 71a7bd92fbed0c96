// Accounts created and checked through MySQLServerManager.
#include "database/mysql_server_manager.h"
#include "provider_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace tovix::test {
namespace {

// The manager connects with the server's admin login. The account name carries the process id, so
// test processes running at the same time use different accounts.
class ServerManagerTest : public MariaDbTest {
protected:
    std::unique_ptr<MySQLServerManager> connectManager() {
        const auto& server = mariaDbServer();
        return std::make_unique<MySQLServerManager>(
            w(server.host), w(server.login), w(server.password), static_cast<int>(server.port));
    }
    const std::string user = "grant" + std::to_string(::getpid());
    CapturingLogHandler log;
};

TEST_F(ServerManagerTest, GrantAllCreatesAnAccountAndLogsItMasked) {
    auto manager = connectManager();
    // log is a member built before the manager, so it sees the session setting sent on connect.
    EXPECT_TRUE(log.has(L"SQL: SET SESSION old_passwords=0"));
    EXPECT_FALSE(manager->userExists(w(user)));

    manager->grantAll(w(user), L"Gr'ant S3cret", L"127.0.0.1");
    EXPECT_TRUE(manager->userExists(w(user)));
    // A name with quotes and an always-true clause must not match, which shows the name reaches
    // the server as a value, not as SQL text.
    EXPECT_FALSE(manager->userExists(w(user) + L"' or '1'='1"));
    // The logged GRANT shows the password as '*', and no log line may contain any part of it. The
    // quote in the password is then checked by logging in with it.
    EXPECT_TRUE(log.contains(L"SQL: GRANT ALL PRIVILEGES ON *.* TO '" + w(user) +
                             L"'@'127.0.0.1' IDENTIFIED BY '*' WITH GRANT OPTION"));
    for (const auto& text : log.texts())
        EXPECT_EQ(text.find(L"S3cret"), std::wstring::npos) << text.c_str();

    const auto& server = mariaDbServer();
    MySQLDatabaseProvider asUser;
    EXPECT_NO_THROW(asUser.connect(w(server.host), L"", w(user), L"Gr'ant S3cret",
                                   static_cast<int>(server.port), L""));
    admin().execute("drop user '" + user + "'@'127.0.0.1'");
}

TEST_F(ServerManagerTest, ConnectsToTheMysqlDatabase) {
    auto manager = connectManager();
    VRecordSet current(manager->provider()->query(L"select database()"));
    ASSERT_TRUE(current.next());
    // The manager's provider is bound to the mysql system database.
    EXPECT_EQ(current.get(0), L"mysql");
    EXPECT_EQ(manager->providerName(), L"MySQL");
}

} // namespace
} // namespace tovix::test
