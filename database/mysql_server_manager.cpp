/*
 * Runs administrative statements against a MySQL server's mysql database through the VDatabase
 * provider. The constructor connects at once. Each statement is logged in masked form before the
 * unmasked text is executed. User names, hosts and passwords are escaped before they are placed
 * between quotes.
 */
#include "database/mysql_server_manager.h"

#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "runtime/secrets/statement_masking.h"
#include "runtime/va_list_guard.h"

#include <cwchar>

namespace {

void logStatement(const std::wstring& statement) {
    // Only the masked copy reaches the log; callers still execute the unmasked statement.
    logMessage(LogLevel::Info, L"SQL: %s", secrets::maskStatement(statement).c_str());
}

} // namespace

MySQLServerManager::MySQLServerManager(const std::wstring& host, const std::wstring& login,
                                       const std::wstring& password, int port)
    : VDatabase(L"MySQL") {
    connect(host, login, password, port);
}

void MySQLServerManager::connect(const std::wstring& host, const std::wstring& login,
                                 const std::wstring& password, int port) {
    VDatabase::connect(host, L"mysql", login, password, port, L"");
    const std::wstring statement = L"SET SESSION old_passwords=0";
    logStatement(statement);
    // Runs on the session just opened. It is logged first, so the log shows it even when execute
    // throws.
    provider()->execute(statement);
}

void MySQLServerManager::executeFormat(const wchar_t* formatText, ...) {
    va_list arguments;
    va_start(arguments, formatText);
    std::wstring statement;
    {
        VaListGuard guard(arguments);
        statement = vaformat(formatText, arguments);
    }
    logStatement(statement);
    provider()->execute(statement);
}

void MySQLServerManager::grantAll(const std::wstring& user, const std::wstring& password,
                                  const std::wstring& host) {
    // The format already supplies the quotes; the arguments only need escaping.
    executeFormat(L"GRANT ALL PRIVILEGES ON *.* TO '%s'@'%s' IDENTIFIED BY '%s' WITH GRANT OPTION",
                  escape(user).c_str(), escape(host).c_str(), escape(password).c_str());
}

bool MySQLServerManager::userExists(const std::wstring& user) {
    const std::wstring statement =
        L"SELECT COUNT(*) FROM mysql.user WHERE (mysql.user.User = '" + escape(user) + L"')";
    logStatement(statement);
    VRecordSet result(provider()->query(statement));
    // A result without a row counts as no such user.
    if (!result.next())
        return false;
    // COUNT(*) is read as text from column 0 and parsed in base 10. Any count above zero, e.g. "2"
    // for one user at two hosts, means the user exists.
    return std::wcstol(result.getByIndex(0, L"", true).c_str(), nullptr, 10) > 0;
}
