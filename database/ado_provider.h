// The common base of the SQL Server and Jet providers: one ADO connection, statements run
// through it, results as VADORecordSetProvider. The connection string and the operations whose
// SQL depends on the server are the subclasses'.
#pragma once

#include "database/ado_connection.h"
#include "database/database_provider.h"

#include <vector>

class VADODatabaseProvider : public IDatabaseProvider {
public:
    VADODatabaseProvider() = default;
    VADODatabaseProvider(const VADODatabaseProvider&) = delete;
    VADODatabaseProvider& operator=(const VADODatabaseProvider&) = delete;

    // Port and socket are not used: the connection string names the server.
    void connect(const std::wstring& host, const std::wstring& database, const std::wstring& login,
                 const std::wstring& password, int port, const std::wstring& socket) override;
    bool isConnected() override;
    // True without asking the server.
    bool ping() override;
    void disconnect() override;
    // "1.0".
    std::wstring version() override;
    // Both quote characters doubled, so the value may stand inside either kind of literal.
    std::wstring escape(const std::wstring& value) override;
    void useDatabase(const std::wstring& database) override;
    IDatabaseRecordSet* query(const std::wstring& statement) override;
    void execute(const std::wstring& statement) override;
    // The delete, then the insert; inside a transaction of their own when none is open, so a
    // refused insert leaves the old row in place.
    void replace(const std::wstring& deleteStatement, const std::wstring& insertStatement) override;
    // The value of "SELECT @@IDENTITY"; 0 when it is NULL.
    std::int64_t lastInsertId() override;
    void beginTransaction() override;
    void commit() override;
    void rollback() override;
    int transactionLevel() override;
    std::wstring lastError() override;
    // The tables of exportedTables, one after the other.
    void writeAllTables(SaxXmlWriter& writer) override;
    void exportAllTables(XmlDocument& document) override;

    // The connection string for the server and database, without login and password.
    virtual std::wstring connectionString(const std::wstring& host,
                                          const std::wstring& database) = 0;

protected:
    // The tables the whole-database exports write, in the server's order.
    virtual std::vector<std::wstring> exportedTables() = 0;
    // Raises "Not implemented" with the place of the function.
    [[noreturn]] static void notImplemented(const char* function);

    VADOConnection& connection() { return connection_; }
    const std::wstring& databaseName() const { return database_; }

private:
    VADOConnection connection_;
    int transactionLevel_ = 0;
    std::wstring login_;
    std::wstring database_;
    std::wstring host_;
    std::wstring password_;
};
