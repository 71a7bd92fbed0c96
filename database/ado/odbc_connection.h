// The ODBC backend of the data-access objects, through the unixODBC driver manager.
//
// The provider named in the connection string picks the ODBC driver:
//   SQLOLEDB (SQL Server)          -> driver "FreeTDS": Data Source = server (host[,port]),
//                                     Initial Catalog = database
//   Microsoft.Jet.OLEDB.4.0 (Jet)  -> driver "SQLite3": Data Source = the database file,
//                                     which must exist
// The drivers are looked up by these names in the ODBC configuration (odbcinst.ini; the
// ODBCSYSINI variable points at another folder holding one). On a file database the identity
// query "SELECT @@IDENTITY" answers the key of the connection's last insert.
#pragma once

#include "database/ado/ado.h"

namespace ado {

class OdbcConnection : public Connection {
public:
    OdbcConnection();
    ~OdbcConnection() override;
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    void setMode(long mode) override;
    void setConnectionTimeout(long seconds) override;
    void setCommandTimeout(long seconds) override;
    void open(const std::wstring& connectionString, const std::wstring& login,
              const std::wstring& password, long options) override;
    void close() override;
    long state() override;
    std::shared_ptr<Recordset> execute(const std::wstring& statement, long* recordsAffected,
                                       long options) override;
    std::shared_ptr<Recordset> openRecordset(const std::wstring& statement, long cursorType,
                                             long lockType, long options) override;
    long beginTrans() override;
    void commitTrans() override;
    void rollbackTrans() override;
    std::vector<ErrorRecord> errors() override;
    void setProperty(const std::wstring& name, long value) override;
    std::vector<CatalogTable> tables() override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The ODBC connection string for an ADO one (without login and password); raises _com_error
// for a provider that has no ODBC driver here.
std::wstring odbcConnectionString(const std::wstring& adoConnectionString);

} // namespace ado
