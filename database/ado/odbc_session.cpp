#include "database/ado/odbc_session.h"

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

std::u16string u16(const std::wstring& text) {
    return platform::wideToUtf16(text);
}

SQLWCHAR* sqlText(std::u16string& text) {
    return reinterpret_cast<SQLWCHAR*>(text.data());
}

std::wstring fromSql(const SQLWCHAR* text, size_t length) {
    return platform::utf16ToWide(
        std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

bool succeeded(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The diagnostic records of the handle, thrown as a Failure.
[[noreturn]] void fail(SQLSMALLINT type, SQLHANDLE handle, const wchar_t* what) {
    Failure failure{{}, what};
    for (SQLSMALLINT record = 1; handle; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR message[1024];
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state, &native, message,
                                            static_cast<SQLSMALLINT>(std::size(message)), &length);
        if (!succeeded(rc))
            break;
        const size_t shown = std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)),
                                              std::size(message) - 1);
        failure.records.push_back({static_cast<long>(native), fromSql(message, shown)});
    }
    throw failure;
}

void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const wchar_t* what) {
    if (!succeeded(rc))
        fail(type, handle, what);
}

bool isIntegerType(SQLSMALLINT type) {
    return type == SQL_INTEGER || type == SQL_SMALLINT || type == SQL_TINYINT ||
           type == SQL_BIGINT || type == SQL_BIT;
}

bool isRealType(SQLSMALLINT type) {
    return type == SQL_REAL || type == SQL_FLOAT || type == SQL_DOUBLE;
}

bool isDateType(SQLSMALLINT type) {
    return type == SQL_TYPE_TIMESTAMP || type == SQL_TYPE_DATE || type == SQL_DATETIME ||
           type == SQL_TIMESTAMP || type == SQL_DATE;
}

bool isBinaryType(SQLSMALLINT type) {
    return type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
}

// The text read as the column's type; text that does not read as it stays text (a file
// database may hold any value in any column).
Value typedValue(std::wstring text, SQLSMALLINT type) {
    const std::string narrow = platform::wideToUtf8(text);
    const char* begin = narrow.data();
    const char* end = begin + narrow.size();
    if (isIntegerType(type)) {
        std::int64_t value = 0;
        const auto [at, error] = std::from_chars(begin, end, value);
        if (error == std::errc() && at == end && !narrow.empty())
            return Value::ofInteger(value);
    } else if (isRealType(type)) {
        double value = 0;
        const auto [at, error] = std::from_chars(begin, end, value);
        if (error == std::errc() && at == end && !narrow.empty())
            return Value::ofReal(value);
    } else if (isDateType(type)) {
        DateTime date;
        int consumed = 0;
        if (std::sscanf(narrow.c_str(), "%4d-%2d-%2d%n", &date.year, &date.month, &date.day,
                        &consumed) == 3) {
            std::sscanf(narrow.c_str() + consumed, " %2d:%2d:%2d.%3d", &date.hour, &date.minute,
                        &date.second, &date.millisecond);
            return Value::ofDate(date);
        }
    }
    return Value::ofText(std::move(text));
}

// A statement handle freed when the scope ends.
struct Statement {
    explicit Statement(SQLHDBC connection) {
        odbc::check(SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle), SQL_HANDLE_DBC,
                    connection, L"Unable to allocate a statement");
    }
    ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, handle); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void check(SQLRETURN rc, const wchar_t* what) {
        odbc::check(rc, SQL_HANDLE_STMT, handle, what);
    }

    Value readValue(SQLUSMALLINT column, SQLSMALLINT type) {
        const bool binary = isBinaryType(type);
        std::vector<unsigned char> bytes;
        std::u16string text;
        for (;;) {
            unsigned char chunk[8192];
            // Text chunks end with a terminator the driver counts out.
            const size_t room = binary ? sizeof chunk : sizeof chunk - sizeof(char16_t);
            SQLLEN indicator = 0;
            const SQLRETURN rc = SQLGetData(handle, column, binary ? SQL_C_BINARY : SQL_C_WCHAR,
                                            chunk, sizeof chunk, &indicator);
            if (rc == SQL_NO_DATA)
                break;
            check(rc, L"Unable to read a field");
            if (indicator == SQL_NULL_DATA)
                return Value::null();
            const size_t got = (indicator == SQL_NO_TOTAL || indicator > static_cast<SQLLEN>(room))
                                   ? room
                                   : static_cast<size_t>(indicator);
            if (binary)
                bytes.insert(bytes.end(), chunk, chunk + got);
            else
                text.append(reinterpret_cast<const char16_t*>(chunk), got / sizeof(char16_t));
            if (rc == SQL_SUCCESS)
                break;
        }
        if (binary)
            return Value::ofBytes(std::move(bytes));
        return typedValue(platform::utf16ToWide(text), type);
    }

    void fetchAll(Result& result) {
        SQLSMALLINT columns = 0;
        check(SQLNumResultCols(handle, &columns), L"Unable to read the result");
        std::vector<SQLSMALLINT> types;
        for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(columns); ++i) {
            SQLWCHAR name[512];
            SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            check(SQLDescribeColW(handle, i, name, static_cast<SQLSMALLINT>(std::size(name)),
                                  &nameLength, &type, &size, &digits, &nullable),
                  L"Unable to describe the result");
            result.names.push_back(fromSql(
                name, std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(nameLength, 0)),
                                       std::size(name) - 1)));
            types.push_back(type);
        }
        if (columns <= 0)
            return;
        for (;;) {
            const SQLRETURN rc = SQLFetch(handle);
            if (rc == SQL_NO_DATA)
                break;
            check(rc, L"Unable to fetch a row");
            std::vector<Value> row;
            row.reserve(types.size());
            for (size_t i = 0; i < types.size(); ++i)
                row.push_back(readValue(static_cast<SQLUSMALLINT>(i + 1), types[i]));
            result.rows.push_back(std::move(row));
        }
    }

    SQLHSTMT handle = SQL_NULL_HSTMT;
};

} // namespace

struct Session::Handles {
    SQLHENV environment = SQL_NULL_HENV;
    SQLHDBC connection = SQL_NULL_HDBC;
    bool connected = false;
};

Session::Session() : handles_(std::make_unique<Handles>()) {}

Session::~Session() {
    if (handles_->connected)
        SQLDisconnect(handles_->connection);
    if (handles_->connection != SQL_NULL_HDBC)
        SQLFreeHandle(SQL_HANDLE_DBC, handles_->connection);
    if (handles_->environment != SQL_NULL_HENV)
        SQLFreeHandle(SQL_HANDLE_ENV, handles_->environment);
}

void Session::connect(const std::wstring& connectionString, long loginTimeoutSeconds) {
    Handles& h = *handles_;
    if (h.environment == SQL_NULL_HENV) {
        if (!succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h.environment)))
            throw Failure{{}, L"Unable to start the ODBC driver manager"};
        SQLSetEnvAttr(h.environment, SQL_ATTR_ODBC_VERSION,
                      reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    if (h.connection == SQL_NULL_HDBC)
        check(SQLAllocHandle(SQL_HANDLE_DBC, h.environment, &h.connection), SQL_HANDLE_ENV,
              h.environment, L"Unable to allocate a connection");
    SQLSetConnectAttr(h.connection, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeoutSeconds)), 0);
    std::u16string wide = u16(connectionString);
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    check(SQLDriverConnectW(
              h.connection, nullptr, sqlText(wide), static_cast<SQLSMALLINT>(wide.size()), out,
              static_cast<SQLSMALLINT>(std::size(out)), &outLength, SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, h.connection, L"Unable to connect");
    h.connected = true;
}

void Session::disconnect() {
    if (handles_->connected)
        SQLDisconnect(handles_->connection);
    handles_->connected = false;
}

bool Session::connected() const {
    return handles_->connected;
}

Result Session::run(const std::wstring& text, long timeoutSeconds, bool fetch) {
    Statement statement(handles_->connection);
    SQLSetStmtAttr(statement.handle, SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeoutSeconds)), 0);
    std::u16string wide = u16(text);
    const SQLRETURN rc =
        SQLExecDirectW(statement.handle, sqlText(wide), static_cast<SQLINTEGER>(wide.size()));
    if (rc != SQL_NO_DATA)
        statement.check(rc, L"Unable to run the statement");
    Result result;
    SQLLEN affected = 0;
    if (succeeded(SQLRowCount(statement.handle, &affected)))
        result.affected = static_cast<long>(affected);
    if (fetch)
        statement.fetchAll(result);
    return result;
}

void Session::setAutoCommit(bool on) {
    check(SQLSetConnectAttr(
              handles_->connection, SQL_ATTR_AUTOCOMMIT,
              reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0),
          SQL_HANDLE_DBC, handles_->connection, L"Unable to change the commit mode");
}

void Session::endTransaction(bool commit) {
    check(SQLEndTran(SQL_HANDLE_DBC, handles_->connection,
                     static_cast<SQLSMALLINT>(commit ? SQL_COMMIT : SQL_ROLLBACK)),
          SQL_HANDLE_DBC, handles_->connection, L"Unable to end the transaction");
}

std::vector<CatalogTable> Session::tables() {
    Statement statement(handles_->connection);
    std::u16string all = u16(L"%");
    statement.check(
        SQLTablesW(statement.handle, nullptr, 0, nullptr, 0, sqlText(all), SQL_NTS, nullptr, 0),
        L"Unable to list the tables");
    Result result;
    statement.fetchAll(result);
    std::vector<CatalogTable> tables;
    for (const auto& row : result.rows)
        if (row.size() >= 4)
            tables.push_back({row[2].text, row[3].text});
    return tables;
}

} // namespace ado::odbc
