// The private MariaDB server of a test run and one fresh database per test.
//
// CTest starts the server once per run (fixture tovix_mariadb, script mariadb_server.sh) and
// hands its state file to every test through TOVIX_TEST_MARIADB_ENV. A test then
//   - derives its fixture from MariaDbTest: a new empty database exists for each test case,
//     the TOVIX_DB_* variables point at it, and admin() is a connection of the test's own;
//   - or uses ScratchDatabase and DbEnvironment directly.
// The helpers talk to the server through the client library itself, never through the code
// under test.
#pragma once

#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct st_mysql MYSQL;

namespace tovix::test {

struct MariaDbServer {
    std::string host; // 127.0.0.1
    unsigned port = 0;
    std::string socket;
    std::string login; // the test account, every privilege with grant option
    std::string password;
};

// The server of this run; raises std::runtime_error telling how to start one when
// TOVIX_TEST_MARIADB_ENV is missing or unreadable.
const MariaDbServer& mariaDbServer();

using Row = std::vector<std::optional<std::string>>; // nullopt is SQL NULL

// A connection of the test account over the private socket, UTF-8 (utf8mb4) text. Failures
// raise std::runtime_error with the statement and the server's message.
class AdminConnection {
public:
    explicit AdminConnection(const std::string& database = "");
    ~AdminConnection();
    AdminConnection(const AdminConnection&) = delete;
    AdminConnection& operator=(const AdminConnection&) = delete;

    void execute(const std::string& sql);
    // Runs a script of several statements separated by ";"; the first failing one raises.
    void executeScript(const std::string& sql);
    std::vector<Row> rows(const std::string& sql);
    // The first column of the first row; nullopt for NULL or no row.
    std::optional<std::string> value(const std::string& sql);
    // The server's id of this connection (for KILL).
    unsigned long threadId();
    // Ends another connection (KILL) and waits until the server has dropped it, so the
    // owner's next statement finds it lost (error 2006 or 2013).
    void killConnection(const std::string& connectionId);
    MYSQL* handle() { return mysql_; }

private:
    MYSQL* mysql_ = nullptr;
};

// A new empty database, named tovix_t<pid>_<n>, dropped again when the object goes.
class ScratchDatabase {
public:
    ScratchDatabase();
    ~ScratchDatabase();
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// TOVIX_DB_HOST, _PORT, _NAME, _LOGIN, _PASSWD pointing at a database of the server (TCP;
// TOVIX_DB_SOCK is removed unless useSocket), restored when the object goes.
class DbEnvironment {
public:
    DbEnvironment(const std::string& database, bool useSocket = false);

private:
    std::vector<std::unique_ptr<ScopedEnv>> variables_;
};

// Creates the panel database as it stood before the 11.0.0 upgrade in the connection's current
// database, which should be empty: the scripts tests/fixtures/pre_upgrade/*.sql in name order
// (00_panel.sql, then what each family of steps adds).
void loadPreUpgradeDatabase(AdminConnection& connection);

// Fixture: one scratch database per test case, the environment set, and a connection to it.
class MariaDbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::string& databaseName() const { return database_->name(); }
    AdminConnection& admin() { return *admin_; }
    const MariaDbServer& server() const { return mariaDbServer(); }

private:
    std::unique_ptr<ScratchDatabase> database_;
    std::unique_ptr<DbEnvironment> environment_;
    std::unique_ptr<AdminConnection> admin_;
};

} // namespace tovix::test
