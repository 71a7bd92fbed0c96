/*
 * Adapts the ADO provider to SQL Server. query and execute pass each statement through
 * translateForMsSql before handing it to the ADO base. connect opens the connection, then sets the
 * session's date format and isolation level through that same execute. connectionString reads
 * networkLibrary_, which openConnection sets before each connect attempt. setIdentityInsert and
 * the batch methods keep state between calls: the one table with IDENTITY_INSERT on, and whether
 * beginBatch started the open transaction.
 */
#include "database/mssql_provider.h"

#include "database/ado/connection_string.h"
#include "database/ado_text.h"
#include "database/statement_translation.h"
#include "database/vdatabase.h"
#include "runtime/format.h"
#include "runtime/registry.h"
#include "runtime/run_time_utils.h"

#include <cxxabi.h>

namespace {

// Key whose ProtocolList networkLibraryFor reads, in the 32-bit view.
constexpr const wchar_t* kNetLibKey =
    L"SOFTWARE\\Microsoft\\MSSQLServer\\MSSQLServer\\SuperSocketNetLib";

// Lists the dbo schema's base tables, leaving out dtproperties; exportedTables runs it.
const wchar_t kTableList[] =
    L"SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = 'dbo'and "
    L"TABLE_TYPE = 'BASE TABLE' and NOT TABLE_NAME = 'dtproperties' ";

} // namespace

std::wstring networkLibraryFor(const std::wstring& host) {
    // Only the local host is checked: "LOCALHOST" passes, while "::1" or a machine name returns
    // the empty text without reading the registry.
    if (!RunTime::equalNoCase(host, L"localhost") && !RunTime::equalNoCase(host, L"127.0.0.1"))
        return L"";
    if (!registry::keyExists(HKEY_LOCAL_MACHINE, kNetLibKey, registry::view32))
        return L"";
    // The first entry that is "sm" or "np" decides: a list of tcp, np, sm yields "dbnmpntw".
    for (const auto& protocol :
         registry::getMulti(HKEY_LOCAL_MACHINE, kNetLibKey, L"ProtocolList", registry::view32)) {
        if (protocol == L"sm")
            return L"dbmsrpcn";
        if (protocol == L"np")
            return L"dbnmpntw";
    }
    return L"";
}

void MSSQLDatabaseProvider::openConnection(const std::wstring& host, const std::wstring& database,
                                           const std::wstring& login, const std::wstring& password,
                                           int port, const std::wstring& socket) {
    // Stored before connecting so that connectionString adds the library for this attempt.
    networkLibrary_ = networkLibraryFor(host);
    if (!networkLibrary_.empty()) {
        try {
            VADODatabaseProvider::connect(host, database, login, password, port, socket);
        } catch (const vexception&) {
            // A vexception from the first attempt is caught here. Clearing the library makes the
            // second attempt go without it, and any failure of that attempt reaches the caller.
            networkLibrary_.clear();
        }
    }
    // Also reached when no library was chosen, so then there is just one attempt.
    if (networkLibrary_.empty())
        VADODatabaseProvider::connect(host, database, login, password, port, socket);
}

void MSSQLDatabaseProvider::connect(const std::wstring& host, const std::wstring& database,
                                    const std::wstring& login, const std::wstring& password,
                                    int port, const std::wstring& socket) {
    openConnection(host, database, login, password, port, socket);
    // These go through this class's execute, so they pass through translateForMsSql as well.
    execute(L"SET DATEFORMAT ymd");
    execute(L"SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED");
}

std::wstring MSSQLDatabaseProvider::name() {
    return L"MSSQL";
}

IDatabaseRecordSet* MSSQLDatabaseProvider::query(const std::wstring& statement) {
    return VADODatabaseProvider::query(translateForMsSql(statement));
}

void MSSQLDatabaseProvider::execute(const std::wstring& statement) {
    VADODatabaseProvider::execute(translateForMsSql(statement));
}

void MSSQLDatabaseProvider::setIdentityInsert(const std::wstring& table) {
    // The previous table is switched off first, since SQL Server allows only one table per session
    // with IDENTITY_INSERT on.
    if (!identityInsertTable_.empty()) {
        execute(format(L"set IDENTITY_INSERT [%s] OFF", identityInsertTable_.c_str()));
        identityInsertTable_.clear();
    }
    if (!table.empty())
        execute(format(L"set IDENTITY_INSERT [%s] ON", table.c_str()));
    // Recorded even when empty, so the next call has nothing to switch off.
    identityInsertTable_ = table;
}

void MSSQLDatabaseProvider::beginBatch(const std::wstring&) {
    // Inside a caller's transaction no new one is started and batchOpen_ stays false, so endBatch
    // then commits nothing.
    if (transactionLevel() != 0)
        return;
    batchOpen_ = true;
    beginTransaction();
}

void MSSQLDatabaseProvider::endBatch() {
    if (!batchOpen_)
        return;
    batchOpen_ = false;
    commit();
}

std::int64_t MSSQLDatabaseProvider::nextId(const std::wstring& table, const std::wstring& column) {
    // TABLOCK holds a table lock while the maximum is read; a maximum of 41 gives 42, and a result
    // with no row gives 1.
    VRecordSet result(query(L"select max([" + column + L"]) from [" + table + L"] with (TABLOCK)"));
    if (!result.next())
        return 1;
    return leadingInteger(result.get(0)) + 1;
}

bool MSSQLDatabaseProvider::tableExists(const std::wstring& table) {
    VRecordSet result(
        query(L"SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = 'dbo'and "
              L"TABLE_TYPE = 'BASE TABLE' and TABLE_NAME = '" +
              escape(table) + L"' "));
    return result.next();
}

void MSSQLDatabaseProvider::setUserPassword(const std::wstring&, const std::wstring& newPassword,
                                            const std::wstring& oldPassword) {
    // SP_PASSWORD takes the old password first, then the new one.
    execute(format(L"SP_PASSWORD '%s', '%s'", escape(oldPassword).c_str(),
                   escape(newPassword).c_str()));
}

std::vector<std::wstring> MSSQLDatabaseProvider::exportedTables() {
    std::vector<std::wstring> names;
    VRecordSet tables(query(kTableList));
    while (tables.next())
        names.push_back(tables.get(0));
    return names;
}

void MSSQLDatabaseProvider::ImportSchema(const std::wstring&, const std::wstring&,
                                         const std::wstring&, const std::wstring&,
                                         const std::wstring&, int, const std::wstring&, bool,
                                         const std::wstring&, const std::wstring&) {
    notImplemented("MSSQLDatabaseProvider::ImportSchema");
}

void MSSQLDatabaseProvider::ImportData(const std::wstring&, const std::wstring&,
                                       const std::wstring&, const std::wstring&,
                                       const std::wstring&, int, const std::wstring&) {
    notImplemented("MSSQLDatabaseProvider::ImportData");
}

std::wstring MSSQLDatabaseProvider::connectionString(const std::wstring& host,
                                                     const std::wstring& database) {
    // An empty database name selects master: host "db1" and database "" give Initial
    // Catalog=master;Data Source=db1.
    std::wstring text = L"Provider=SQLOLEDB.1;Initial Catalog=" +
                        ado::connectionStringValue(database.empty() ? L"master" : database) +
                        L";Data Source=" + ado::connectionStringValue(host);
    if (!networkLibrary_.empty())
        text += L";Network Library=" + networkLibrary_;
    return text;
}
