// The data-access objects the ADO providers are written against: a connection that runs
// statements and hands out whole results with a static client-side cursor, the error records
// of its last failure, its dynamic properties and the catalog of its tables.
//
// Two backends implement Connection: the ODBC one (odbc_connection.h) for real servers and
// database files, and the scripted fake (database/tests/fake_connection.h) for tests. A failed call
// raises _com_error with the HRESULT and a description; the connection's errors() then lists the
// records the server or driver gave.
#pragma once

#include "database/ado/types.h"
#include "platform/com_error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ado {

// Settings and results with their ADO values.
constexpr long adModeReadWrite = 3;
constexpr long adOptionUnspecified = -1;
constexpr long adExecuteNoRecords = 128;
constexpr long adUseClient = 3;
constexpr long adOpenStatic = 3;
constexpr long adLockOptimistic = 3;
constexpr long adCmdUnknown = 8;
constexpr long adStateClosed = 0;
constexpr long adStateOpen = 1;

// DISP_E_TYPEMISMATCH: a value that has no text form (NULL).
constexpr HRESULT kTypeMismatch = static_cast<HRESULT>(0x80020005);

// A whole result held on the client: every row fetched when the statement ran.
class Recordset {
public:
    Recordset() = default;
    Recordset(std::vector<std::wstring> fieldNames, std::vector<std::vector<Value>> rows);

    // Before the first row (BOF) or behind the last (EOF); both for an empty result.
    bool bof() const;
    bool eof() const;
    void moveFirst();
    void moveNext();
    void moveLast();
    long recordCount() const { return static_cast<long>(rows_.size()); }
    long fieldCount() const { return static_cast<long>(fieldNames_.size()); }
    // Raise _com_error E_INVALIDARG for an index outside the fields, and for a value when no
    // row is current.
    const std::wstring& fieldName(long index) const;
    const Value& value(long index) const;

private:
    void checkField(long index) const;

    std::vector<std::wstring> fieldNames_;
    std::vector<std::vector<Value>> rows_;
    long position_ = 0; // -1 BOF, rows_.size() EOF
};

class Connection {
public:
    virtual ~Connection() = default;

    virtual void setMode(long mode) = 0;
    virtual void setConnectionTimeout(long seconds) = 0;
    virtual void setCommandTimeout(long seconds) = 0;
    // connectionString: "Provider=...;Name=Value;..." (values may be quoted, see
    // connection_string.h); login and password travel beside it.
    virtual void open(const std::wstring& connectionString, const std::wstring& login,
                      const std::wstring& password, long options) = 0;
    virtual void close() = 0;
    // adStateOpen or adStateClosed.
    virtual long state() = 0;
    // Runs the statement; with adExecuteNoRecords the result is empty.
    virtual std::shared_ptr<Recordset> execute(const std::wstring& statement, long* recordsAffected,
                                               long options) = 0;
    // Runs the statement and returns its whole result.
    virtual std::shared_ptr<Recordset> openRecordset(const std::wstring& statement, long cursorType,
                                                     long lockType, long options) = 0;
    // One level of transaction; returns the new level.
    virtual long beginTrans() = 0;
    virtual void commitTrans() = 0;
    virtual void rollbackTrans() = 0;
    // The records of the last failure, in the server's order; empty after a success.
    virtual std::vector<ErrorRecord> errors() = 0;
    // A provider-specific property of the open connection.
    virtual void setProperty(const std::wstring& name, long value) = 0;
    // Every table of the open database.
    virtual std::vector<CatalogTable> tables() = 0;
};

// Makes the connections the providers open: the ODBC backend unless a test put another
// factory in place.
using ConnectionFactory = std::function<std::unique_ptr<Connection>()>;
std::unique_ptr<Connection> createConnection();
// Replaces the factory for the rest of the process (an empty one restores ODBC); returns the
// previous one.
ConnectionFactory setConnectionFactory(ConnectionFactory factory);

} // namespace ado
