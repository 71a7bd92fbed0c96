/*
 * Runs ODBC calls for one connection through either the wide entry points or the narrow UTF-8
 * ones, chosen at connect. Session owns the environment and connection handles in Handles. run and
 * tables each create a short-lived Statement and execute it; fetchAll then describes the columns
 * and reads every field in chunks with SQLGetData, converting each to a typed Value. A failing
 * call goes through check and fail, which gather the handle's diagnostic records into a thrown
 * Failure. connect must succeed before run, tables, setAutoCommit or endTransaction use the
 * connection handle.
 */
#include "database/ado/odbc_session.h"

#include "database/ado/stored_date.h"
#include "platform/text.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>

namespace ado::odbc {

namespace {

// Wide text goes to the W entry points as UTF-16.
std::u16string u16(const std::wstring& text) {
    return platform::wideToUtf16(text);
}

SQLWCHAR* sqlText(std::u16string& text) {
    return reinterpret_cast<SQLWCHAR*>(text.data());
}

SQLCHAR* sqlText(std::string& text) {
    return reinterpret_cast<SQLCHAR*>(text.data());
}

// Lengths are in code units: UTF-16 units for SQLWCHAR, bytes for SQLCHAR.
std::wstring fromSql(const SQLWCHAR* text, size_t length) {
    return platform::utf16ToWide(
        std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

std::wstring fromSql(const SQLCHAR* text, size_t length) {
    return platform::utf8ToWide(std::string(reinterpret_cast<const char*>(text), length));
}

// The length a call reported, within the buffer it filled (which ends with a terminator).
size_t shownLength(SQLSMALLINT length, size_t bufferSize) {
    // A negative length counts as 0, and a long one is clamped to the buffer less its terminator:
    // length 5000 in a 2048-unit buffer gives 2047.
    return std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)), bufferSize - 1);
}

bool succeeded(SQLRETURN rc) {
    // SQL_SUCCESS_WITH_INFO counts as success, so warnings never raise.
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The diagnostic records of the handle, thrown as a Failure.
[[noreturn]] void fail(SQLSMALLINT type, SQLHANDLE handle, const wchar_t* what, TextCalls calls) {
    // what stays the Failure's own text; records start empty and gain one entry per diagnostic
    // record.
    Failure failure{{}, what};
    // Records are numbered from 1 and read until SQLGetDiagRec stops succeeding, which includes
    // SQL_NO_DATA after the last one. A null handle yields a Failure with no records.
    for (SQLSMALLINT record = 1; handle; ++record) {
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        std::wstring message;
        if (calls == TextCalls::NarrowUtf8) {
            // The narrow message buffer holds 2048 bytes of UTF-8 and the wide one 1024 UTF-16
            // units. The five-character SQLSTATE is read but not kept.
            SQLCHAR state[6] = {}, text[2048];
            if (!succeeded(SQLGetDiagRec(type, handle, record, state, &native, text,
                                         static_cast<SQLSMALLINT>(std::size(text)), &length)))
                break;
            message = fromSql(text, shownLength(length, std::size(text)));
        } else {
            SQLWCHAR state[6] = {}, text[1024];
            if (!succeeded(SQLGetDiagRecW(type, handle, record, state, &native, text,
                                          static_cast<SQLSMALLINT>(std::size(text)), &length)))
                break;
            message = fromSql(text, shownLength(length, std::size(text)));
        }
        // Each record keeps the driver's native error number and its message.
        failure.records.push_back({static_cast<long>(native), message});
    }
    throw failure;
}

void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const wchar_t* what, TextCalls calls) {
    // Any code other than the two success codes, SQL_NO_DATA included, becomes a thrown Failure.
    if (!succeeded(rc))
        fail(type, handle, what, calls);
}

bool isIntegerType(SQLSMALLINT type) {
    // SQL_BIT counts as an integer, so a bit column gives 0 or 1 as a number.
    return type == SQL_INTEGER || type == SQL_SMALLINT || type == SQL_TINYINT ||
           type == SQL_BIGINT || type == SQL_BIT;
}

bool isRealType(SQLSMALLINT type) {
    return type == SQL_REAL || type == SQL_FLOAT || type == SQL_DOUBLE;
}

bool isDateType(SQLSMALLINT type) {
    // The ODBC 3 codes, the verbose SQL_DATETIME and the older ODBC 2 codes all count as dates.
    return type == SQL_TYPE_TIMESTAMP || type == SQL_TYPE_DATE || type == SQL_DATETIME ||
           type == SQL_TIMESTAMP || type == SQL_DATE;
}

bool isBinaryType(SQLSMALLINT type) {
    return type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
}

// A column of a result: its name, type, and the table it comes from (read when an error
// names it).
struct Column {
    std::wstring name;
    SQLSMALLINT type = 0;
    // The 1-based column number passed to SQLGetData and SQLColAttribute.
    SQLUSMALLINT number = 0;
};

// The text read as the column's type; text that does not read as a number stays text (a file
// database may hold any value in any column). A date column holds dates only: anything else
// would come back as another date or none, so it is refused.
Value typedValue(std::wstring text, const Column& column, const std::wstring& table) {
    // from_chars needs narrow characters, so the text is parsed as UTF-8 and must be consumed
    // whole. "42" becomes the integer 42, while "42 ", "4x" or an empty string stay text.
    const std::string narrow = platform::wideToUtf8(text);
    const char* begin = narrow.data();
    const char* end = begin + narrow.size();
    if (isIntegerType(column.type)) {
        std::int64_t value = 0;
        const auto [at, error] = std::from_chars(begin, end, value);
        if (error == std::errc() && at == end && !narrow.empty())
            return Value::ofInteger(value);
    } else if (isRealType(column.type)) {
        double value = 0;
        // Reals accept exponents: "1e3" reads as 1000.0.
        const auto [at, error] = std::from_chars(begin, end, value);
        if (error == std::errc() && at == end && !narrow.empty())
            return Value::ofReal(value);
    } else if (isDateType(column.type)) {
        if (const auto date = parseStoredDate(narrow))
            return Value::ofDate(*date);
        // The table name is filled only when readValue looked it up, and it is empty when the
        // driver does not report it.
        throw Failure{{},
                      L"The date column " + column.name + L" of the table " + table + L" holds \"" +
                          text +
                          L"\", which is not a date: write it as YYYY-MM-DD HH:MM:SS (\"T\" in "
                          L"place of the blank, a fraction and a zone may follow)"};
    }
    // Columns of other types, and numbers that failed to parse, come back as text.
    return Value::ofText(std::move(text));
}

// A statement handle freed when the scope ends.
struct Statement {
    Statement(SQLHDBC connection, TextCalls calls) : calls(calls) {
        // An allocation failure is read from the connection handle, because no statement handle
        // exists yet.
        odbc::check(SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle), SQL_HANDLE_DBC,
                    connection, L"Unable to allocate a statement", calls);
    }
    // Frees the statement on every exit, including when a Failure is thrown in the middle of a
    // fetch.
    ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, handle); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool narrow() const { return calls == TextCalls::NarrowUtf8; }

    void check(SQLRETURN rc, const wchar_t* what) {
        odbc::check(rc, SQL_HANDLE_STMT, handle, what, calls);
    }

    SQLRETURN execute(const std::wstring& text) {
        // The narrow call takes a byte count and the wide one a count of UTF-16 units, matching
        // the converted buffers.
        if (narrow()) {
            std::string utf8 = platform::wideToUtf8(text);
            return SQLExecDirect(handle, sqlText(utf8), static_cast<SQLINTEGER>(utf8.size()));
        }
        std::u16string wide = u16(text);
        return SQLExecDirectW(handle, sqlText(wide), static_cast<SQLINTEGER>(wide.size()));
    }

    // The table a column of the result comes from ("" when the driver does not tell).
    std::wstring tableOf(SQLUSMALLINT column) {
        // Returns "" when the attribute call fails, so a date error never depends on it.
        SQLSMALLINT length = 0;
        if (narrow()) {
            SQLCHAR name[512] = {};
            if (!succeeded(SQLColAttribute(handle, column, SQL_DESC_TABLE_NAME, name, sizeof name,
                                           &length, nullptr)))
                return L"";
            return fromSql(name, shownLength(length, sizeof name));
        }
        SQLWCHAR name[512] = {};
        // The wide call takes the buffer size in bytes and reports the name's length in bytes,
        // which is turned into UTF-16 units before clamping.
        if (!succeeded(SQLColAttributeW(handle, column, SQL_DESC_TABLE_NAME, name, sizeof name,
                                        &length, nullptr)))
            return L"";
        return fromSql(name, shownLength(static_cast<SQLSMALLINT>(length / sizeof(SQLWCHAR)),
                                         std::size(name)));
    }

    Value readValue(const Column& column) {
        const bool binary = isBinaryType(column.type);
        // Text comes as UTF-8 through the narrow calls and as UTF-16 through the wide ones.
        const size_t unit = binary ? 0 : narrow() ? 1 : sizeof(char16_t);
        const SQLSMALLINT target = binary ? SQL_C_BINARY : narrow() ? SQL_C_CHAR : SQL_C_WCHAR;
        std::string bytes;
        for (;;) {
            char chunk[8192];
            // Text chunks end with a terminator the driver counts out.
            const size_t room = sizeof chunk - unit;
            SQLLEN indicator = 0;
            const SQLRETURN rc =
                SQLGetData(handle, column.number, target, chunk, sizeof chunk, &indicator);
            if (rc == SQL_NO_DATA)
                break;
            check(rc, L"Unable to read a field");
            if (indicator == SQL_NULL_DATA)
                return Value::null();
            // indicator is the number of bytes left before this chunk. When it exceeds the room or
            // is unknown, the chunk is full. A 20000-byte UTF-8 value reads as 8191, 8191 and 3618
            // bytes.
            const size_t got = (indicator == SQL_NO_TOTAL || indicator > static_cast<SQLLEN>(room))
                                   ? room
                                   : static_cast<size_t>(indicator);
            bytes.append(chunk, got);
            // SQL_SUCCESS marks the last piece; SQL_SUCCESS_WITH_INFO means the data was truncated
            // and more remains.
            if (rc == SQL_SUCCESS)
                break;
        }
        if (binary)
            return Value::ofBytes(std::vector<unsigned char>(bytes.begin(), bytes.end()));
        // All chunks are joined before converting, so a character split across two chunks stays
        // whole. UTF-16 byte counts are halved into units.
        std::wstring text =
            narrow() ? platform::utf8ToWide(bytes)
                     : platform::utf16ToWide(std::u16string_view(
                           reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2));
        // The table name is asked for only on date columns, the only case whose error names it.
        if (!isDateType(column.type))
            return typedValue(std::move(text), column, L"");
        return typedValue(std::move(text), column, tableOf(column.number));
    }

    Column describe(SQLUSMALLINT number) {
        Column column;
        column.number = number;
        SQLSMALLINT nameLength = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (narrow()) {
            SQLCHAR name[1024];
            // Narrow names get 1024 bytes and wide ones 512 UTF-16 units. Size, digits and
            // nullability are read and discarded.
            check(SQLDescribeCol(handle, number, name, static_cast<SQLSMALLINT>(std::size(name)),
                                 &nameLength, &column.type, &size, &digits, &nullable),
                  L"Unable to describe the result");
            column.name = fromSql(name, shownLength(nameLength, std::size(name)));
        } else {
            SQLWCHAR name[512];
            check(SQLDescribeColW(handle, number, name, static_cast<SQLSMALLINT>(std::size(name)),
                                  &nameLength, &column.type, &size, &digits, &nullable),
                  L"Unable to describe the result");
            column.name = fromSql(name, shownLength(nameLength, std::size(name)));
        }
        return column;
    }

    void fetchAll(Result& result) {
        SQLSMALLINT count = 0;
        // Column names enter the result even when no rows follow, so an empty query still reports
        // its fields.
        check(SQLNumResultCols(handle, &count), L"Unable to read the result");
        std::vector<Column> columns;
        for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) {
            columns.push_back(describe(i));
            result.names.push_back(columns.back().name);
        }
        // A statement without a result set, such as an insert, has zero columns and is not
        // fetched.
        if (columns.empty())
            return;
        for (;;) {
            // Rows are fetched until SQL_NO_DATA, and each row's fields are read in increasing
            // column order.
            const SQLRETURN rc = SQLFetch(handle);
            if (rc == SQL_NO_DATA)
                break;
            check(rc, L"Unable to fetch a row");
            std::vector<Value> row;
            row.reserve(columns.size());
            for (const Column& column : columns)
                row.push_back(readValue(column));
            result.rows.push_back(std::move(row));
        }
    }

    SQLHSTMT handle = SQL_NULL_HSTMT;
    TextCalls calls;
};

} // namespace

struct Session::Handles {
    // Both handles survive disconnect and reconnect and are freed only by the destructor;
    // connected tells whether the connection handle is in use.
    SQLHENV environment = SQL_NULL_HENV;
    SQLHDBC connection = SQL_NULL_HDBC;
    bool connected = false;
    TextCalls calls = TextCalls::Wide;
};

Session::Session() : handles_(std::make_unique<Handles>()) {}

// Releases in reverse order of setup: disconnect, then free the connection handle, then the
// environment.
Session::~Session() {
    if (handles_->connected)
        SQLDisconnect(handles_->connection);
    if (handles_->connection != SQL_NULL_HDBC)
        SQLFreeHandle(SQL_HANDLE_DBC, handles_->connection);
    if (handles_->environment != SQL_NULL_HENV)
        SQLFreeHandle(SQL_HANDLE_ENV, handles_->environment);
}

void Session::connect(const std::wstring& connectionString, long loginTimeoutSeconds,
                      TextCalls textCalls) {
    Handles& h = *handles_;
    h.calls = textCalls;
    // The environment and connection handles are created once and reused on later connects.
    if (h.environment == SQL_NULL_HENV) {
        if (!succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h.environment)))
            throw Failure{{}, L"Unable to start the ODBC driver manager"};
        // The ODBC 3 version is set on the environment before any connection handle is allocated
        // from it.
        SQLSetEnvAttr(h.environment, SQL_ATTR_ODBC_VERSION,
                      reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    if (h.connection == SQL_NULL_HDBC)
        check(SQLAllocHandle(SQL_HANDLE_DBC, h.environment, &h.connection), SQL_HANDLE_ENV,
              h.environment, L"Unable to allocate a connection", h.calls);
    // The login timeout is set before connecting, and its result is not checked.
    SQLSetConnectAttr(h.connection, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeoutSeconds)), 0);
    SQLSMALLINT outLength = 0;
    SQLRETURN rc = SQL_ERROR;
    if (h.calls == TextCalls::NarrowUtf8) {
        std::string utf8 = platform::wideToUtf8(connectionString);
        SQLCHAR out[4096];
        rc = SQLDriverConnect(
            h.connection, nullptr, sqlText(utf8), static_cast<SQLSMALLINT>(utf8.size()), out,
            static_cast<SQLSMALLINT>(std::size(out)), &outLength, SQL_DRIVER_NOPROMPT);
    } else {
        std::u16string wide = u16(connectionString);
        SQLWCHAR out[1024];
        rc = SQLDriverConnectW(
            h.connection, nullptr, sqlText(wide), static_cast<SQLSMALLINT>(wide.size()), out,
            static_cast<SQLSMALLINT>(std::size(out)), &outLength, SQL_DRIVER_NOPROMPT);
    }
    check(rc, SQL_HANDLE_DBC, h.connection, L"Unable to connect", h.calls);
    // connected is set only when check did not throw, so a failed connect leaves the session
    // closed.
    h.connected = true;
}

void Session::disconnect() {
    // The handles stay allocated so the next connect can reuse them.
    if (handles_->connected)
        SQLDisconnect(handles_->connection);
    handles_->connected = false;
}

bool Session::connected() const {
    return handles_->connected;
}

Result Session::run(const std::wstring& text, long timeoutSeconds, bool fetch) {
    // Each run gets its own statement handle, freed on return or throw.
    Statement statement(handles_->connection, handles_->calls);
    // The query timeout is set per statement, and its return code is not checked.
    SQLSetStmtAttr(statement.handle, SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeoutSeconds)), 0);
    const SQLRETURN rc = statement.execute(text);
    // SQL_NO_DATA from execution, as for an update or delete that touches no rows, is not an
    // error.
    if (rc != SQL_NO_DATA)
        statement.check(rc, L"Unable to run the statement");
    Result result;
    SQLLEN affected = 0;
    // When the driver cannot count rows, affected keeps the default of Result.
    if (succeeded(SQLRowCount(statement.handle, &affected)))
        result.affected = static_cast<long>(affected);
    // With fetch false, names and rows stay empty.
    if (fetch)
        statement.fetchAll(result);
    return result;
}

void Session::setAutoCommit(bool on) {
    // With auto-commit off, a transaction starts at the next statement; with it back on, each
    // statement commits by itself.
    check(SQLSetConnectAttr(
              handles_->connection, SQL_ATTR_AUTOCOMMIT,
              reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0),
          SQL_HANDLE_DBC, handles_->connection, L"Unable to change the commit mode",
          handles_->calls);
}

void Session::endTransaction(bool commit) {
    // Commits or rolls back everything done on the connection since auto-commit was turned off.
    check(SQLEndTran(SQL_HANDLE_DBC, handles_->connection,
                     static_cast<SQLSMALLINT>(commit ? SQL_COMMIT : SQL_ROLLBACK)),
          SQL_HANDLE_DBC, handles_->connection, L"Unable to end the transaction", handles_->calls);
}

std::vector<CatalogTable> Session::tables() {
    Statement statement(handles_->connection, handles_->calls);
    SQLRETURN rc = SQL_ERROR;
    if (statement.narrow()) {
        // The table pattern "%" matches every name; catalog, schema and table types are passed as
        // null and so are left unrestricted.
        std::string all = "%";
        rc = SQLTables(statement.handle, nullptr, 0, nullptr, 0, sqlText(all), SQL_NTS, nullptr, 0);
    } else {
        std::u16string all = u16(L"%");
        rc =
            SQLTablesW(statement.handle, nullptr, 0, nullptr, 0, sqlText(all), SQL_NTS, nullptr, 0);
    }
    statement.check(rc, L"Unable to list the tables");
    Result result;
    statement.fetchAll(result);
    std::vector<CatalogTable> tables;
    // SQLTables returns catalog, schema, table name, table type and remarks. The third and fourth
    // columns become each entry, and shorter rows are skipped.
    for (const auto& row : result.rows)
        if (row.size() >= 4)
            tables.push_back({row[2].text, row[3].text});
    return tables;
}

} // namespace ado::odbc
