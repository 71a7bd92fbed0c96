// The MySQL provider over the MariaDB client library: one connection, statements as UTF-8
// (utf8mb4 on the server, so characters beyond the Basic Multilingual Plane pass),
// whole results as VMySQLRecordSet, passwords masked in its log, one retry of a statement
// whose connection was lost (through the reconnect callback), and the counter table
// ms_jet_counter behind nextId.
#pragma once

#include "database/database_provider.h"

#include <string>

typedef struct st_mysql MYSQL;

class MySQLDatabaseProvider : public IDatabaseProvider {
public:
    MySQLDatabaseProvider() = default;
    ~MySQLDatabaseProvider() override;
    MySQLDatabaseProvider(const MySQLDatabaseProvider&) = delete;
    MySQLDatabaseProvider& operator=(const MySQLDatabaseProvider&) = delete;

    void connect(const std::wstring& host, const std::wstring& database, const std::wstring& login,
                 const std::wstring& password, int port, const std::wstring& socket) override;
    bool isConnected() override;
    // False also when no connection is open.
    bool ping() override;
    void disconnect() override;
    std::wstring version() override;
    std::wstring name() override;
    std::wstring escape(const std::wstring& value) override;
    void useDatabase(const std::wstring& database) override;
    IDatabaseRecordSet* query(const std::wstring& statement) override;
    void execute(const std::wstring& statement) override;
    // Runs the statement, while its log line and error text show shownStatement instead (with
    // its password literals masked as well): for a caller that knows which values are secret.
    void execute(const std::wstring& statement, const std::wstring& shownStatement);
    // Runs the insert as REPLACE; the delete is not needed.
    void replace(const std::wstring& deleteStatement, const std::wstring& insertStatement) override;
    void setIdentityInsert(const std::wstring& table) override;
    std::int64_t lastInsertId() override;
    // Counted, not nested: every call sends its statement.
    void beginTransaction() override;
    void commit() override;
    void rollback() override;
    void beginBatch(const std::wstring& table) override;
    void endBatch() override;
    std::int64_t nextId(const std::wstring& table, const std::wstring& column) override;
    bool tableExists(const std::wstring& table) override;
    int transactionLevel() override;
    std::wstring lastError() override;
    void setUserPassword(const std::wstring& user, const std::wstring& newPassword,
                         const std::wstring& oldPassword) override;
    void writeAllTables(SaxXmlWriter& writer) override;
    void exportAllTables(XmlDocument& document) override;
    void ImportSchema(const std::wstring& schemaFile, const std::wstring& host,
                      const std::wstring& database, const std::wstring& login,
                      const std::wstring& password, int port, const std::wstring& socket,
                      bool createDatabase, const std::wstring& adminLogin,
                      const std::wstring& adminPassword) override;
    void ImportData(const std::wstring& dataFile, const std::wstring& host,
                    const std::wstring& database, const std::wstring& login,
                    const std::wstring& password, int port, const std::wstring& socket) override;
    void setReconnectCallback(IReconnectCallback* callback) override;

private:
    // The open connection; raises a clear error when there is none.
    MYSQL* connection(const char* function);
    // Sends the statement; on a lost connection asks the callback once and sends it again.
    // Returns 0 or the error number of the last attempt.
    unsigned sendWithRetry(const std::string& statement, const wchar_t* reconnectMessage,
                           const char* function);

    IReconnectCallback* callback_ = nullptr;
    MYSQL* connection_ = nullptr;
    int transactionLevel_ = 0;
    // Set while the callback runs and while connect sends its session statements: those
    // statements never ask the callback, so a reconnect that fails the same way cannot recurse.
    struct RetryOff;
    bool retryBlocked_ = false;
};
