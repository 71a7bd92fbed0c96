/*
 * Test harness for a MariaDB server started outside the test. mariaDbServer reads its connection
 * data once, from a key=value state file named by an environment variable. AdminConnection opens
 * client connections through the server's Unix socket. ScratchDatabase creates a uniquely named
 * database and drops it again. MariaDbTest::SetUp creates a scratch database, then environment
 * variables pointing the code under test at it, then an admin connection to it; TearDown releases
 * them in reverse order. Every failure throws std::runtime_error with instructions where they
 * help.
 */
#include "tests/harness/mariadb.h"

#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace tovix::test {

namespace {

// Lines without "=" are skipped, only the first "=" splits, and a later duplicate key overwrites
// an earlier one: "A=b=c" stores A as "b=c".
std::map<std::string, std::string> readStateFile(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read the MariaDB state file " + path +
                                 " (start the server with tests/harness/mariadb_server.sh start " +
                                 path + ")");
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// The parent of a process, from /proc; 0 when it cannot be read.
pid_t parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The stat line reads "pid (name) state ppid ..."; searching from the end for the last ")"
    // skips a name that itself holds one.
    const auto afterName = stat.rfind(')'); // the name may hold blanks and parentheses
    if (afterName == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(afterName + 1));
    std::string state;
    pid_t parent = 0;
    // An unreadable file gives an empty string and returns 0 above, which ends the ancestor walk
    // in stateFilePath.
    fields >> state >> parent;
    return parent;
}

// The state file of this test run: "@RUN@" in the configured path is the ctest run's process
// id, which is the parent of a test process, or a further ancestor when the test runs under a
// script.
std::string stateFilePath(const std::string& configured) {
    const auto run = configured.find("@RUN@");
    if (run == std::string::npos)
        return configured;
    const auto withRun = [&](pid_t pid) {
        // 5 is the length of "@RUN@": "/tmp/db-@RUN@.env" with ancestor 4321 gives
        // "/tmp/db-4321.env".
        return configured.substr(0, run) + std::to_string(pid) + configured.substr(run + 5);
    };
    // Walks up until pid 1 or an unreadable parent, taking the first ancestor whose file exists;
    // otherwise the direct parent's path is used, so readStateFile's error names a concrete file.
    for (pid_t ancestor = ::getppid(); ancestor > 1; ancestor = parentOf(ancestor))
        if (std::filesystem::exists(withRun(ancestor)))
            return withRun(ancestor);
    return withRun(::getppid());
}

MariaDbServer loadServer() {
    const char* configured = std::getenv("TOVIX_TEST_MARIADB_ENV");
    if (!configured || !*configured)
        throw std::runtime_error(
            "TOVIX_TEST_MARIADB_ENV is not set: run the test through ctest (fixture "
            "tovix_mariadb), or start a server with tests/harness/mariadb_server.sh start FILE "
            "and set TOVIX_TEST_MARIADB_ENV=FILE");
    const std::string statePath = stateFilePath(configured);
    const char* path = statePath.c_str();
    auto values = readStateFile(path);
    MariaDbServer server;
    server.host = values["TOVIX_DB_HOST"];
    // operator[] yields an empty string for a missing key, and strtoul then gives 0, which is
    // rejected below.
    server.port = static_cast<unsigned>(std::strtoul(values["TOVIX_DB_PORT"].c_str(), nullptr, 10));
    server.socket = values["TOVIX_DB_SOCK"];
    server.login = values["TOVIX_DB_LOGIN"];
    server.password = values["TOVIX_DB_PASSWD"];
    // Host and password may be empty; socket, login and a nonzero port are required.
    if (server.socket.empty() || server.login.empty() || server.port == 0)
        throw std::runtime_error(std::string("incomplete MariaDB state file ") + path);
    return server;
}

std::string quoteIdentifier(const std::string& name) {
    // Only ever given the generated scratch names, which hold letters, digits and underscores.
    return "`" + name + "`";
}

} // namespace

const MariaDbServer& mariaDbServer() {
    // A function-local static: loaded once on first use with thread-safe initialisation; when
    // loadServer throws, the next call tries again.
    static const MariaDbServer server = loadServer();
    return server;
}

AdminConnection::AdminConnection(const std::string& database) {
    const auto& server = mariaDbServer();
    mysql_ = mysql_init(nullptr);
    if (!mysql_)
        throw std::runtime_error("mysql_init failed");
    mysql_options(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // Null host and port 0 with a socket path make the client use the Unix socket; host and port
    // from the state file are only passed on through DbEnvironment.
    if (!mysql_real_connect(mysql_, nullptr, server.login.c_str(), server.password.c_str(),
                            database.empty() ? nullptr : database.c_str(), 0, server.socket.c_str(),
                            0)) {
        // The error text is copied before mysql_close releases the handle that owns it.
        std::string error = mysql_error(mysql_);
        mysql_close(mysql_);
        mysql_ = nullptr;
        throw std::runtime_error("cannot connect to the test server: " + error);
    }
}

AdminConnection::~AdminConnection() {
    if (mysql_)
        mysql_close(mysql_);
}

void AdminConnection::execute(const std::string& sql) {
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0)
        throw std::runtime_error("test statement failed: " + sql + ": " + mysql_error(mysql_));
    // Drain a result a statement may have produced, so the connection stays usable.
    if (MYSQL_RES* result = mysql_store_result(mysql_))
        mysql_free_result(result);
}

void AdminConnection::executeScript(const std::string& sql) {
    // Multi-statement mode lasts only for this script; SingleStatements switches it off again on
    // every exit, a throw included.
    mysql_set_server_option(mysql_, MYSQL_OPTION_MULTI_STATEMENTS_ON);
    struct SingleStatements {
        MYSQL* mysql;
        ~SingleStatements() { mysql_set_server_option(mysql, MYSQL_OPTION_MULTI_STATEMENTS_OFF); }
    } restore{mysql_};
    // mysql_real_query and mysql_next_result return 0 for the next result, more than 0 for an
    // error and -1 when none remain; statement counts results, so a failure in the third statement
    // reports 3.
    int status = mysql_real_query(mysql_, sql.data(), sql.size());
    int statement = 1;
    for (;;) {
        if (status > 0)
            throw std::runtime_error("test script failed at statement " +
                                     std::to_string(statement) + ": " + mysql_error(mysql_));
        // Each result set is freed before moving on, since the next result cannot be fetched while
        // one is pending.
        if (MYSQL_RES* result = mysql_store_result(mysql_))
            mysql_free_result(result);
        status = mysql_next_result(mysql_);
        if (status == -1)
            return;
        ++statement;
    }
}

void loadPreUpgradeDatabase(AdminConnection& connection) {
    const std::filesystem::path folder = TOVIX_TEST_FIXTURES_DIR "/pre_upgrade";
    std::vector<std::filesystem::path> scripts;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".sql")
            scripts.push_back(entry.path());
    if (scripts.empty())
        throw std::runtime_error("no panel database scripts in " + folder.string());
    // Sorted paths make the scripts run in name order, for example 01_schema.sql before
    // 02_data.sql; each file goes to the server as one multi-statement script.
    std::sort(scripts.begin(), scripts.end());
    for (const auto& path : scripts) {
        std::ifstream file(path, std::ios::binary);
        if (!file)
            throw std::runtime_error("cannot read the panel database fixture " + path.string());
        std::ostringstream script;
        script << file.rdbuf();
        connection.executeScript(script.str());
    }
}

std::vector<Row> AdminConnection::rows(const std::string& sql) {
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0)
        throw std::runtime_error("test query failed: " + sql + ": " + mysql_error(mysql_));
    MYSQL_RES* result = mysql_store_result(mysql_);
    // A statement without a result set, such as UPDATE, lands here; execute is for those.
    if (!result)
        throw std::runtime_error("test query gave no rows: " + sql);
    std::vector<Row> rows;
    const unsigned columns = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        unsigned long* lengths = mysql_fetch_lengths(result);
        Row values;
        for (unsigned i = 0; i < columns; ++i)
            values.push_back(row[i] ? std::optional<std::string>(std::string(row[i], lengths[i]))
                                    : std::nullopt);
        rows.push_back(std::move(values));
    }
    mysql_free_result(result);
    return rows;
}

std::optional<std::string> AdminConnection::value(const std::string& sql) {
    auto all = rows(sql);
    // The first column of the first row; no rows and SQL NULL both give nullopt.
    if (all.empty() || all[0].empty())
        return std::nullopt;
    return all[0][0];
}

unsigned long AdminConnection::threadId() {
    return mysql_thread_id(mysql_);
}

void AdminConnection::killConnection(const std::string& connectionId) {
    // Only digits may reach the KILL statement built below.
    for (char c : connectionId)
        if (c < '0' || c > '9')
            throw std::runtime_error("not a connection id: " + connectionId);
    execute("KILL " + connectionId);
    const std::string listed =
        "select count(*) from information_schema.processlist where id = " + connectionId;
    // Polls up to 1000 times at 10 ms, about ten seconds, until the killed connection leaves the
    // process list, and then returns even if it is still listed.
    for (int i = 0; i < 1000 && value(listed) != "0"; ++i)
        ::usleep(10000);
}

ScratchDatabase::ScratchDatabase() {
    static std::atomic<int> counter{0};
    // Process id plus a per-process counter keeps names apart across concurrent test processes and
    // within one: the second database of pid 4321 is tovix_t4321_2. Dropping first clears a
    // leftover from an earlier process that had the same id.
    name_ = "tovix_t" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    AdminConnection admin;
    admin.execute("DROP DATABASE IF EXISTS " + quoteIdentifier(name_));
    admin.execute("CREATE DATABASE " + quoteIdentifier(name_));
}

ScratchDatabase::~ScratchDatabase() {
    // Any std::exception is swallowed, so a destructor that runs during unwinding cannot throw.
    try {
        AdminConnection admin;
        admin.execute("DROP DATABASE IF EXISTS " + quoteIdentifier(name_));
    } catch (const std::exception&) {
        // The server goes at the end of the run anyway.
    }
}

DbEnvironment::DbEnvironment(const std::string& database, bool useSocket) {
    const auto& server = mariaDbServer();
    // Without useSocket, TOVIX_DB_SOCK gets no value, leaving only host and port for the code
    // under test.
    const std::pair<const char*, std::optional<std::string>> values[] = {
        {"TOVIX_DB_HOST", server.host},
        {"TOVIX_DB_PORT", std::to_string(server.port)},
        {"TOVIX_DB_NAME", database},
        {"TOVIX_DB_LOGIN", server.login},
        {"TOVIX_DB_PASSWD", server.password},
        {"TOVIX_DB_SOCK", useSocket ? std::optional<std::string>(server.socket) : std::nullopt},
    };
    for (const auto& [name, value] : values)
        variables_.push_back(std::make_unique<ScopedEnv>(name, value));
}

void MariaDbTest::SetUp() {
    // The database must exist before the admin connection names it as its default database.
    database_ = std::make_unique<ScratchDatabase>();
    environment_ = std::make_unique<DbEnvironment>(database_->name());
    admin_ = std::make_unique<AdminConnection>(database_->name());
}

void MariaDbTest::TearDown() {
    // The connection is closed before the database it uses is dropped.
    admin_.reset();
    environment_.reset();
    database_.reset();
}

} // namespace tovix::test
