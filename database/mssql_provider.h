// The SQL Server provider: statements translated to the server's quoting, the network library
// chosen from the local server's protocols, identity insert, batches and keys as maximum + 1.
// It exports table XML but imports none.
#pragma once

#include "database/ado_provider.h"

class MSSQLDatabaseProvider : public VADODatabaseProvider {
public:
    // Connects with the network library of networkLibraryFor, then without one when that
    // fails; then sets the date format and the isolation level of the session.
    void connect(const std::wstring& host, const std::wstring& database, const std::wstring& login,
                 const std::wstring& password, int port, const std::wstring& socket) override;
    std::wstring name() override;
    IDatabaseRecordSet* query(const std::wstring& statement) override;
    void execute(const std::wstring& statement) override;
    // Switches IDENTITY_INSERT off for the table that had it and on for this one (the empty
    // name: for none).
    void setIdentityInsert(const std::wstring& table) override;
    // Outside a transaction: one around the bulk load until endBatch.
    void beginBatch(const std::wstring& table) override;
    void endBatch() override;
    std::int64_t nextId(const std::wstring& table, const std::wstring& column) override;
    bool tableExists(const std::wstring& table) override;
    // The connection's own login changes its password; user is not used.
    void setUserPassword(const std::wstring& user, const std::wstring& newPassword,
                         const std::wstring& oldPassword) override;
    // Not implemented here: raise.
    void ImportSchema(const std::wstring& schemaFile, const std::wstring& host,
                      const std::wstring& database, const std::wstring& login,
                      const std::wstring& password, int port, const std::wstring& socket,
                      bool createDatabase, const std::wstring& adminLogin,
                      const std::wstring& adminPassword) override;
    void ImportData(const std::wstring& dataFile, const std::wstring& host,
                    const std::wstring& database, const std::wstring& login,
                    const std::wstring& password, int port, const std::wstring& socket) override;
    // "Provider=SQLOLEDB.1;Initial Catalog=<database or master>;Data Source=<host>" and
    // ";Network Library=<library>" when one was chosen; values quoted where they need it.
    std::wstring connectionString(const std::wstring& host, const std::wstring& database) override;

    void openConnection(const std::wstring& host, const std::wstring& database,
                        const std::wstring& login, const std::wstring& password, int port,
                        const std::wstring& socket);

protected:
    std::vector<std::wstring> exportedTables() override;

private:
    std::wstring identityInsertTable_;
    bool batchOpen_ = false;
    std::wstring networkLibrary_;
};

// For the local server ("localhost" or "127.0.0.1", any letter case): "dbmsrpcn" when its
// ProtocolList names shared memory ("sm") first, "dbnmpntw" for named pipes ("np"); otherwise,
// and for other hosts, the empty text.
std::wstring networkLibraryFor(const std::wstring& host);
