// The provider interface every database access goes through, the reference-counted query
// result, the reconnect hook and the factory that builds a provider by name.
//
// The order of the virtual operations is part of the interface: keep it when adding to it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class SaxXmlWriter; // streaming table XML writer
class XmlDocument;  // DOM document receiving exported tables

class IDatabaseProvider;

// The result of one query with a cursor over its rows. A provider's query returns it with the
// count 0; the receiver takes it with addRef and gives it back with release, and the release
// that brings the count to 0 frees the result and deletes the set.
class IDatabaseRecordSet {
public:
    // Moves to the next row and makes it current; false when there is none.
    virtual bool next() = 0;
    // Positions the cursor so that the next `next` makes the first (last) row current; true
    // when there is such a row. The current row does not change until that `next`.
    virtual bool first() = 0;
    virtual bool last() = 0;
    virtual int fieldCount() = 0;
    // The index of the column with exactly this name (case-sensitive), -1 when there is none.
    virtual int fieldIndex(const std::wstring& name) = 0;
    virtual bool hasField(const std::wstring& name);
    virtual std::wstring fieldName(int index) = 0;
    // The current row's value is NULL, or, with emptyIsNull, the empty text.
    virtual bool isNull(int index, bool emptyIsNull) = 0;
    // The value is the empty text; for NULL the answer is nullResult.
    virtual bool isEmpty(int index, bool nullResult) = 0;
    // The value, or defaultText where getValue declines.
    virtual std::wstring getText(int index, const std::wstring& defaultText, bool emptyIsNull);
    // False (out untouched) when isNull(index, emptyIsNull); else the value in out, true.
    virtual bool getValue(int index, std::wstring& out, bool emptyIsNull) = 0;
    virtual std::int64_t rowCount() = 0;
    virtual void addRef() = 0;
    virtual void release() = 0;
    // Whether the column holds bytes rather than text (a binary string or BLOB column).
    // Default: no column does.
    virtual bool isBinary(int index);
    // False (out untouched) for NULL; else the value's bytes as the server holds them.
    // Default: the value's text as UTF-8.
    virtual bool getBytes(int index, std::string& out);

protected:
    // A set destroys itself through release.
    ~IDatabaseRecordSet() = default;
};

// Asked by a provider whose statement failed because the server connection was lost. It must
// leave the provider connected again or raise; the provider then retries the statement once.
class IReconnectCallback {
public:
    virtual ~IReconnectCallback() = default;
    virtual void reconnect(IDatabaseProvider* provider) = 0;
};

class IDatabaseProvider {
public:
    // Ends the connection.
    virtual ~IDatabaseProvider() = default;
    // Opens a connection (an open one is dropped first); raises on failure.
    virtual void connect(const std::wstring& host, const std::wstring& database,
                         const std::wstring& login, const std::wstring& password, int port,
                         const std::wstring& socket) = 0;
    virtual bool isConnected() = 0;
    // True when the server answers.
    virtual bool ping() = 0;
    // Harmless when no connection is open.
    virtual void disconnect() = 0;
    virtual std::wstring version() = 0;
    // "MySQL", "MSSQL" or "Jet".
    virtual std::wstring name() = 0;
    // The value made safe inside a single-quoted SQL literal of this server.
    virtual std::wstring escape(const std::wstring& value) = 0;
    virtual void useDatabase(const std::wstring& database) = 0;
    // Runs a statement that returns rows: a new set with count 0, cursor before the first row.
    virtual IDatabaseRecordSet* query(const std::wstring& statement) = 0;
    virtual void execute(const std::wstring& statement) = 0;
    // Stores a row whether or not its key exists.
    virtual void replace(const std::wstring& deleteStatement,
                         const std::wstring& insertStatement) = 0;
    virtual void setIdentityInsert(const std::wstring& table) = 0;
    virtual std::int64_t lastInsertId() = 0;
    virtual void beginTransaction() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    virtual void beginBatch(const std::wstring& table) = 0;
    virtual void endBatch() = 0;
    // A new unique key for the table's key column.
    virtual std::int64_t nextId(const std::wstring& table, const std::wstring& column) = 0;
    // The table exists in the current database.
    virtual bool tableExists(const std::wstring& table) = 0;
    virtual int transactionLevel() = 0;
    virtual std::wstring lastError() = 0;
    virtual void setUserPassword(const std::wstring& user, const std::wstring& newPassword,
                                 const std::wstring& oldPassword) = 0;
    // Table XML of every table, streamed or appended to a document.
    virtual void writeAllTables(SaxXmlWriter& writer) = 0;
    virtual void exportAllTables(XmlDocument& document) = 0;
    // Appends one table's rows to the document's `table` element of that name (created when
    // missing, moved to the end of the root's children); shared by all providers.
    virtual void exportTable(XmlDocument& document, const std::wstring& table);
    virtual void ImportSchema(const std::wstring& schemaFile, const std::wstring& host,
                              const std::wstring& database, const std::wstring& login,
                              const std::wstring& password, int port, const std::wstring& socket,
                              bool createDatabase, const std::wstring& adminLogin,
                              const std::wstring& adminPassword) = 0;
    virtual void ImportData(const std::wstring& dataFile, const std::wstring& host,
                            const std::wstring& database, const std::wstring& login,
                            const std::wstring& password, int port, const std::wstring& socket) = 0;
    // Keeps the callback for lost connections (not owned); ignored by default.
    virtual void setReconnectCallback(IReconnectCallback* callback);

    // Called for every field a streaming export writes: its column and its text as written,
    // both UTF-8, and whether it is NULL. What it throws ends the export.
    using FieldObserver =
        std::function<void(std::string_view column, std::string_view text, bool isNull)>;
    // Streams one table's rows as table XML; shared by all providers.
    void writeTable(SaxXmlWriter& writer, const std::wstring& table,
                    const FieldObserver& observer = {});
};

// A new, unconnected provider chosen by its name ("MySQL" or empty, "MSSQL", "Jet"; exact
// case); any other name raises "Unable to build database provider " + name.
IDatabaseProvider* CreateDatabaseProvider(const std::wstring& name);
