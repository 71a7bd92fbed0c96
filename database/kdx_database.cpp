/*
 * Gives the panel code one database object. KDXDatabase owns a VDatabase built from the configured
 * provider and connects it with parameters that readDbConnectionParams reads from the TOVIX_DB_*
 * variables or the management service. Statements sent through execute or query are logged with
 * their passwords masked. With a MySQL provider the caller's line is handed to the provider, which
 * writes it when the statement actually runs, so batched statements and their lines stay in order;
 * other providers get the line written at once. The lookups build on query and reject non-decimal
 * ids before putting them into statements unquoted.
 */
#include "database/kdx_database.h"

#include "database/mysql_provider.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "runtime/registry.h"
#include "runtime/secrets/statement_masking.h"
#include "runtime/text.h"
#include "runtime/va_list_guard.h"
#include "sysint/tovix_srv_client.h"

#include <cstdlib>
#include <cwchar>
#include <optional>

namespace {

// Registry key whose INSTALLDIR value, read in the 32-bit view, must exist before connect will go
// on.
constexpr const wchar_t* installerKey = L"SOFTWARE\\TOVIX\\Installer\\TovixCP";

// The line logged for a statement, from its text with the passwords masked.
std::wstring statementLine(const std::wstring& masked) {
    return L"SQL: " + masked;
}

// Writes the masked line at once; only the paths for providers that are not MySQL call it.
void logStatement(const std::wstring& statement) {
    LogManager::instance().write(LogLevel::Info, statementLine(secrets::maskStatement(statement)));
}

// The provider when it is a MySQL provider, which writes a caller's line for a statement
// together with its own.
MySQLDatabaseProvider* mysqlProvider(IDatabaseProvider* provider) {
    // Null for any other provider, which sends execute and query down their immediate-logging
    // path.
    return dynamic_cast<MySQLDatabaseProvider*>(provider);
}

std::wstring formatArguments(const wchar_t* formatText, va_list& arguments) {
    VaListGuard guard(arguments);
    return vaformat(formatText, arguments);
}

std::optional<std::wstring> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and one set to the empty string both count as absent, so
    // readDbConnectionParams falls back to the management service.
    if (!value || !*value)
        return std::nullopt;
    return wstr(value, CP_UTF8);
}

int wtol(const std::wstring& text) {
    // Parses base 10 and stops at the first non-digit, with no error reported: "3306x" gives 3306,
    // and "" or "abc" gives 0.
    return static_cast<int>(std::wcstol(text.c_str(), nullptr, 10));
}

} // namespace

bool isDecimalId(const std::wstring& id) {
    // Starts false for the empty id, so "" is rejected; any character outside '0'..'9' (the '-' in
    // "-1", a space) turns it false for good.
    bool digits = !id.empty();
    for (wchar_t c : id)
        digits = digits && c >= L'0' && c <= L'9';
    return digits;
}

void requireDecimalId(const std::wstring& id, const wchar_t* what, const char* function) {
    if (!isDecimalId(id))
        throw vexception(format(L"Invalid %s ID '%s': an ID is a decimal number", what, id.c_str()),
                         VPLACE(L"", function));
}

VDatabase::VDatabase() : VDatabase(getDatabaseProviderName()) {}

KDXDatabase::KDXDatabase(bool connectNow)
    : owned_(std::make_unique<VDatabase>()), database(*owned_) {
    if (connectNow)
        connect();
}

KDXDatabase::~KDXDatabase() = default;

void KDXDatabase::connect() {
    // The installation check comes before the connection check, so connect throws without the
    // installer value even when the provider is already connected.
    if (!registry::valueExists(HKEY_LOCAL_MACHINE, installerKey, L"INSTALLDIR", registry::view32))
        throw vexception(L"Unable to connect to Tovix database on service node",
                         VPLACE(L"", "KDXDatabase::connect"));
    if (provider()->isConnected())
        return;
    // host starts empty, so readDbConnectionParams always fills it from TOVIX_DB_HOST or the
    // management service.
    std::wstring host, name, login, password, socket;
    int port = 0;
    readDbConnectionParams(host, name, login, password, port, socket);
    database.connect(host, name, login, password, port, socket);
}

void KDXDatabase::execute(const std::wstring& statement) {
    MySQLDatabaseProvider* mysql = mysqlProvider(provider());
    if (!mysql) {
        logStatement(statement);
        provider()->execute(statement);
        return;
    }
    // The statement is masked once here, and its secret flag is kept with it, so the provider logs
    // and reports errors from that same masked form. Queuing the caller's line first puts it ahead
    // of the provider's own line.
    const secrets::ShownStatement<std::wstring> shown = secrets::showStatement(statement);
    mysql->logBeforeNextStatement(statementLine(shown.text)); // logged when it runs
    mysql->executeMasked(statement, shown);
}

void KDXDatabase::executeFormat(const wchar_t* formatText, ...) {
    va_list arguments;
    va_start(arguments, formatText);
    execute(formatArguments(formatText, arguments));
}

VRecordSet KDXDatabase::query(const std::wstring& statement) {
    if (MySQLDatabaseProvider* mysql = mysqlProvider(provider())) {
        mysql->sendStatementBatch(); // what was executed before runs, and is logged, first
        mysql->logBeforeNextStatement(statementLine(secrets::maskStatement(statement)));
    } else {
        logStatement(statement);
    }
    // VRecordSet wraps the provider's record set; for MySQL the provider's query writes the held
    // line just before it sends the statement.
    return VRecordSet(provider()->query(statement));
}

VRecordSet KDXDatabase::queryFormat(const wchar_t* formatText, ...) {
    va_list arguments;
    va_start(arguments, formatText);
    return query(formatArguments(formatText, arguments));
}

std::wstring KDXDatabase::escape(const std::wstring& value) {
    return database.escape(value);
}

std::wstring KDXDatabase::getAdminClientId() {
    // Only the first admin row is read; any further rows are ignored.
    VRecordSet result = query(L"select `id` from clients where `type`='admin'");
    if (!result.next())
        throw vexception(L"Unable to find admin client",
                         VPLACE(L"", "KDXDatabase::getAdminClientId"));
    return result.get(0);
}

VRecordSet KDXDatabase::getClient(const std::wstring& clientId) {
    requireDecimalId(clientId, L"client", "KDXDatabase::getClient");
    // The id is concatenated unquoted, which is why requireDecimalId runs first; next has already
    // moved the returned set to the first row.
    VRecordSet result = query(L"SELECT * FROM clients c WHERE (c.id = " + clientId + L")");
    if (!result.next())
        throw vexception(L"Cannot find client by ID " + clientId,
                         VPLACE(L"", "KDXDatabase::getClient"));
    return result;
}

std::wstring KDXDatabase::getDomainName(const std::wstring& domainId) {
    requireDecimalId(domainId, L"domain", "KDXDatabase::getDomainName");
    VRecordSet result = query(L"SELECT name FROM domains WHERE id = " + domainId);
    // Rows whose name reads as empty are skipped: rows "" and "example.com" give "example.com".
    while (result.next()) {
        std::wstring name = result.getByIndex(0, L"", true);
        if (!name.empty())
            return name;
    }
    return L"";
}

std::wstring KDXDatabase::getManagementNodeId() {
    VRecordSet result = query(L"select `id` from `ServiceNodes` where `ipAddress` = 'local'");
    if (!result.next())
        throw vexception(L"Unable to find management node",
                         VPLACE(L"", "KDXDatabase::getManagementNodeId"));
    return result.get(0);
}

std::wstring KDXDatabase::getMiscParam(const std::wstring& name, const std::wstring& defaultValue) {
    // Only the first matching row is used.
    VRecordSet result =
        queryFormat(L"SELECT val FROM misc WHERE (param = '%s')", escape(name).c_str());
    if (!result.next())
        return defaultValue;
    return result.getByIndex(0, defaultValue, true);
}

void KDXDatabase::setMiscParam(const std::wstring& name, const std::wstring& value) {
    const std::wstring escapedName = escape(name);
    // Goes to the provider directly rather than through execute, so no "SQL: " line is written
    // here. The MySQL provider ignores the DELETE and runs the INSERT rewritten as REPLACE.
    provider()->replace(format(L"DELETE FROM misc WHERE param = '%s'", escapedName.c_str()),
                        format(L"INSERT INTO misc (param, val) VALUES ('%s', '%s')",
                               escapedName.c_str(), escape(value).c_str()));
}

void readDbConnectionParams(std::wstring& host, std::wstring& database, std::wstring& login,
                            std::wstring& password, int& port, std::wstring& socket) {
    // A host the caller passes in is kept; only an empty one is looked up.
    if (host.empty())
        host = environmentValue("TOVIX_DB_HOST").value_or(L"");
    if (host.empty())
        host = getMySqlDbHost();
    auto fromEnvironment = [](const char* name, std::wstring (*service)()) {
        auto value = environmentValue(name);
        // A variable that is set is used as is and the service function is not called; otherwise
        // the service supplies the value.
        return value ? *value : service();
    };
    login = fromEnvironment("TOVIX_DB_LOGIN", getDatabaseLogin);
    database = fromEnvironment("TOVIX_DB_NAME", getDatabaseName);
    password = fromEnvironment("TOVIX_DB_PASSWD", getDatabasePassword);
    // The port comes as text from either source and goes through wtol, so a non-numeric value
    // becomes 0.
    port = wtol(fromEnvironment("TOVIX_DB_PORT", getMySqlDbPort));
    // The socket has no service fallback: without TOVIX_DB_SOCK it keeps the value the caller
    // passed.
    if (auto value = environmentValue("TOVIX_DB_SOCK"))
        socket = *value;
}

void ReconnectCallbackKDX::reconnect(IDatabaseProvider* provider) {
    std::wstring host, database, login, password, socket;
    int port = 0;
    // The parameters are read again on each reconnect, so the environment and the service are
    // consulted anew each time.
    readDbConnectionParams(host, database, login, password, port, socket);
    provider->connect(host, database, login, password, port, socket);
}
