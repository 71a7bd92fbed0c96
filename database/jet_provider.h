// The Jet provider: a local database file, statements translated to its quoting, keys from the
// counter table ms_jet_counter and the tables from the file's catalog. It exports table XML but
// imports none. Here the database file is an SQLite database (see ado/odbc_connection.h).
#pragma once

#include "database/ado_provider.h"

class JetDatabaseProvider : public VADODatabaseProvider {
public:
    // Points TEMP and TMP of the process at the product's admin\db folder, opens the file
    // (database is its path; login and password are not used) and makes commits synchronous.
    void connect(const std::wstring& host, const std::wstring& database, const std::wstring& login,
                 const std::wstring& password, int port, const std::wstring& socket) override;
    std::wstring name() override;
    IDatabaseRecordSet* query(const std::wstring& statement) override;
    void execute(const std::wstring& statement) override;
    void setIdentityInsert(const std::wstring& table) override;
    void beginBatch(const std::wstring& table) override;
    void endBatch() override;
    // The next identity of the counter table, whatever the table and column; the counter keeps
    // its newest row so that the numbering never starts again.
    std::int64_t nextId(const std::wstring& table, const std::wstring& column) override;
    // The catalog has the table (names compared in any letter case, as the file does).
    bool tableExists(const std::wstring& table) override;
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
    // "Provider='Microsoft.Jet.OLEDB.4.0';Data Source=<path>" (quoted where it needs it); a
    // host other than the empty one or "localhost" raises "Jet support only local databases".
    std::wstring connectionString(const std::wstring& host, const std::wstring& database) override;

protected:
    std::vector<std::wstring> exportedTables() override;
};

// The product's admin\db folder, where the Jet provider keeps its temporary files.
std::wstring jetTempDirectory();
