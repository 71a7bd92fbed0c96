#include "database/mysql_provider.h"

#include "database/mysql_record_set.h"
#include "database/server_error_secrets.h"
#include "database/sql_identifier.h"
#include "database/vdatabase.h"
#include "platform/text.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "runtime/registry.h"
#include "runtime/run_time_utils.h"
#include "runtime/secrets/server_quoted_values.h"
#include "runtime/secrets/statement_masking.h"
#include "runtime/text.h"
#include "sysint/versions.h"

#include <cxxabi.h>
#include <errmsg.h>
#include <mysql.h>

#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr DWORD defaultConnectTimeout = 120;
constexpr DWORD minimumConnectTimeout = 60;

// Seconds for the connect time-out: MySQLConnectionTimeout of the configuration key, at least
// 60; a value of the wrong type raises the registry error.
unsigned connectTimeout() {
    DWORD seconds = defaultConnectTimeout;
    registry::lookup(HKEY_LOCAL_MACHINE, registry::configKey, L"MySQLConnectionTimeout", &seconds,
                     registry::view32);
    return seconds < minimumConnectTimeout ? minimumConnectTimeout : seconds;
}

MySQLDatabaseProvider::Isolation sessionIsolation =
    MySQLDatabaseProvider::Isolation::readUncommitted;

} // namespace

void MySQLDatabaseProvider::setSessionIsolation(Isolation level) {
    sessionIsolation = level;
}

// Keeps statements from asking the reconnect callback for the scope.
struct MySQLDatabaseProvider::RetryOff {
    explicit RetryOff(bool& flag) : flag(flag), was(flag) { flag = true; }
    ~RetryOff() { flag = was; }
    bool& flag;
    bool was;
};

namespace {

bool isLostConnection(unsigned error) {
    return error == CR_SERVER_GONE_ERROR || error == CR_SERVER_LOST;
}

// A batch's statements above this many bytes go in the next round trip.
constexpr std::size_t kBatchBytes = 1 << 20;

// Logs lines at Info together, so a log file takes them in one write; a failing log output is
// ignored.
void logLines(std::span<const std::wstring> lines) {
    LogManager::instance().write(LogLevel::Info, lines);
}

constexpr std::wstring_view kExecuteLabel = L"MySQLDatabaseProvider Execute: ";

// A statement's log line: what it does and the statement as it stands (a statement of many
// rows is long, and formatting it through a template would cost more than running it).
std::wstring statementLine(std::wstring_view what, const std::wstring& masked) {
    std::wstring line;
    line.reserve(what.size() + masked.size());
    line += what;
    line += masked;
    return line;
}

// A record set taken for the provider's own use, given back when the scope ends.
struct OwnReference {
    explicit OwnReference(IDatabaseRecordSet* set) : set(set) { set->addRef(); }
    ~OwnReference() { set->release(); }
    IDatabaseRecordSet* set;
};

// The value quoted for a LIKE pattern: escaped for the literal, and '_' and '%' matching only
// themselves.
std::wstring likeLiteral(const std::wstring& escaped) {
    std::wstring pattern;
    for (wchar_t c : escaped) {
        if (c == L'_' || c == L'%')
            pattern += L'\\';
        pattern += c;
    }
    return pattern;
}

} // namespace

MySQLDatabaseProvider::~MySQLDatabaseProvider() {
    disconnect();
}

MYSQL* MySQLDatabaseProvider::connection(const char* function) {
    if (!connection_)
        throw vexception(L"The MySQL provider is not connected to a database server: connect "
                         L"it first",
                         VPLACE(L"", function));
    return connection_;
}

void MySQLDatabaseProvider::connect(const std::wstring& host, const std::wstring& database,
                                    const std::wstring& login, const std::wstring& password,
                                    int port, const std::wstring& socket) {
    disconnect();
    const unsigned timeout = connectTimeout();
    MYSQL* handle = mysql_init(nullptr);
    if (!handle)
        throw vexception(L"Insufficient memory to allocate new object",
                         VPLACE(L"", "MySQLDatabaseProvider::connect"));
    mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(handle, MYSQL_SET_CHARSET_NAME, "utf8mb4");

    const std::string socketText = cstr(socket, CP_ACP);
    const std::string databaseText = cstr(database, CP_ACP);
    const std::string passwordText = cstr(password, CP_ACP);
    const std::string loginText = cstr(login, CP_ACP);
    const std::string hostText = cstr(host, CP_ACP);
    if (!mysql_real_connect(handle, hostText.c_str(), loginText.c_str(), passwordText.c_str(),
                            database.empty() ? nullptr : databaseText.c_str(),
                            static_cast<unsigned>(port),
                            socket.empty() ? nullptr : socketText.c_str(), 0)) {
        std::wstring error = wstr(mysql_error(handle), CP_UTF8);
        mysql_close(handle);
        throw VDatabase::ConnectException(L"Failed to connect to database: " + error,
                                          VPLACE(L"", "MySQLDatabaseProvider::connect"));
    }
    connection_ = handle;
    multiStatements_ = false;
    my_bool reconnect = 0;
    mysql_options(connection_, MYSQL_OPT_RECONNECT, &reconnect);

    // The session statements belong to the connect: a lost connection here is the connect's
    // failure, never a reason to ask the reconnect callback (which would connect again).
    RetryOff retryOff(retryBlocked_);
    // They run at once also while a batch is open (a reconnect in the middle of one).
    struct BatchPaused {
        std::size_t& limit;
        std::size_t kept = std::exchange(limit, 0);
        ~BatchPaused() { limit = kept; }
    } batchPaused{batchLimit_};
    try {
        execute(sessionIsolation == Isolation::readCommitted
                    ? L"SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED"
                    : L"SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED");
        const std::wstring serverVersion = version();
        if (compareVersions(serverVersion, L"5.5.3") >= 0)
            execute(L"SET NAMES 'utf8mb4'");
        else if (compareVersions(serverVersion, L"4.1") >= 0)
            execute(L"SET NAMES 'utf8'");
    } catch (...) {
        disconnect();
        throw;
    }
}

bool MySQLDatabaseProvider::isConnected() {
    return connection_ != nullptr;
}

bool MySQLDatabaseProvider::ping() {
    sendStatementBatch();
    return connection_ && mysql_ping(connection_) == 0;
}

void MySQLDatabaseProvider::disconnect() {
    logHeldLines();
    if (connection_) {
        mysql_close(connection_);
        connection_ = nullptr;
    }
}

std::wstring MySQLDatabaseProvider::version() {
    OwnReference result(query(L"select version()"));
    if (!result.set->next())
        throw vexception(L"Unable to get MySQLDatabaseProvider version",
                         VPLACE(L"", "MySQLDatabaseProvider::version"));
    return result.set->getText(0, L"", true);
}

std::wstring MySQLDatabaseProvider::name() {
    return L"MySQL";
}

// The value escaped as the client library escapes it for a UTF-8 connection, without the
// conversion there and back: the characters it escapes are all ASCII, and no byte of a longer
// UTF-8 sequence is ASCII. With the session's NO_BACKSLASH_ESCAPES only quotes are doubled.
std::wstring MySQLDatabaseProvider::escape(const std::wstring& value) {
    MYSQL* handle = connection("MySQLDatabaseProvider::escape");
    const bool backslashes = (handle->server_status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0;
    std::wstring escaped;
    escaped.reserve(value.size() + 8);
    for (const wchar_t c : value) {
        if (!backslashes) {
            if (c == L'\'')
                escaped += L'\'';
            escaped += c;
            continue;
        }
        switch (c) {
        case L'\0':
            escaped += L"\\0";
            break;
        case L'\n':
            escaped += L"\\n";
            break;
        case L'\r':
            escaped += L"\\r";
            break;
        case L'\\':
        case L'\'':
        case L'"':
            escaped += L'\\';
            escaped += c;
            break;
        case L'\032':
            escaped += L"\\Z";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

void MySQLDatabaseProvider::useDatabase(const std::wstring& database) {
    execute(L"USE " + backquoted(database));
}

unsigned MySQLDatabaseProvider::sendWithRetry(const std::string& statement,
                                              const wchar_t* reconnectMessage,
                                              const char* function) {
    // A statement holding a ';' may be several: with the option off the server refuses it,
    // rather than running its pieces.
    const bool holdsSemicolon = statement.find(';') != std::string::npos;
    bool retried = false;
    for (;;) {
        MYSQL* handle = connection(function);
        if ((!holdsSemicolon || switchMultiStatements(false) == 0) &&
            mysql_real_query(handle, statement.data(), statement.size()) == 0)
            return 0;
        const unsigned error = mysql_errno(handle);
        if (!mayRetry(error, retried))
            return error;
        retried = true;
        logMessage(LogLevel::Info, L"%s", reconnectMessage);
        RetryOff retryOff(retryBlocked_);
        callback_->reconnect(this);
    }
}

bool MySQLDatabaseProvider::mayRetry(unsigned error, bool retried) {
    if (!isLostConnection(error))
        return false;
    // The statements before this one in the transaction went with the connection: sent again,
    // this one would run alone, outside the transaction it belongs to.
    if (transactionLevel_ > 0) {
        transactionLost_ = true;
        return false;
    }
    return !retried && callback_ && !retryBlocked_;
}

std::wstring MySQLDatabaseProvider::errorText() {
    std::wstring text = lastError();
    if (transactionLost_)
        text += L"; the connection was lost inside a transaction, which the server rolls back: "
                L"none of its statements is sent again";
    return text;
}

void MySQLDatabaseProvider::execute(const std::wstring& statement) {
    execute(statement, statement);
}

void MySQLDatabaseProvider::execute(const std::wstring& statement,
                                    const std::wstring& shownStatement) {
    secrets::ShownStatement<std::wstring> shown = secrets::showStatement(shownStatement);
    // Values the caller showed masked were secret.
    shown.heldSecret = shown.heldSecret || shownStatement != statement;
    executeMasked(statement, shown);
}

void MySQLDatabaseProvider::executeMasked(const std::wstring& statement,
                                          const secrets::ShownStatement<std::wstring>& shown) {
    const std::wstring& masked = shown.text;
    if (!statementBatchOpen())
        return executeNow(statement, shown);
    if (statement.find(L';') != std::wstring::npos) {
        // Perhaps several statements: sent alone, with the option off, it fails as it would
        // without the batch.
        sendStatementBatch();
        return executeNow(statement, shown);
    }
    if (!queue_.empty())
        queuedText_ += ";\n";
    platform::appendUtf8(queuedText_, statement);
    for (std::wstring& line : linesForNext_)
        queuedLines_.push_back(std::move(line));
    linesForNext_.clear();
    queuedLines_.push_back(statementLine(kExecuteLabel, masked));
    queue_.push_back({queuedText_.size(), queuedLines_.size(), shown.heldSecret});
    if (queue_.size() >= batchLimit_ || queuedText_.size() >= kBatchBytes)
        sendStatementBatch();
}

void MySQLDatabaseProvider::executeNow(const std::wstring& statement,
                                       const secrets::ShownStatement<std::wstring>& shown) {
    logWithHeldLines(statementLine(kExecuteLabel, shown.text));
    const unsigned error =
        sendWithRetry(cstr(statement, CP_UTF8), L"MySQLDatabaseProvider::execute reconnect",
                      "MySQLDatabaseProvider::execute");
    if (error != 0)
        raiseExecuteError(shown.text.c_str(), shown.heldSecret, error);
}

namespace {

constexpr std::wstring_view kExecuteErrorStart = L"Can't execute ";
constexpr std::wstring_view kExecuteErrorNumber = secrets::kServerErrorLead;

} // namespace

// "<start><statement shown><lead><number>:<the server's text>". The server may quote a value of a
// statement that held a secret, of any kind (a duplicate key, a string the column cannot hold):
// every value it quotes is then masked.
std::wstring MySQLDatabaseProvider::serverErrorMessage(std::wstring_view start,
                                                       const wchar_t* shown, bool heldSecret,
                                                       std::wstring_view lead, unsigned error) {
    std::wstring message(start);
    message.append(shown).append(lead);
    message.append(std::to_wstring(error)).append(L":");
    const std::size_t serverText = message.size();
    message.append(errorText());
    if (heldSecret)
        secrets::maskQuotedValues(message, serverText);
    return message;
}

void MySQLDatabaseProvider::raiseExecuteError(const wchar_t* shown, bool heldSecret,
                                              unsigned error) {
    throw vexception(
        serverErrorMessage(kExecuteErrorStart, shown, heldSecret, kExecuteErrorNumber, error),
        VPLACE(L"", "MySQLDatabaseProvider::execute"));
}

std::size_t MySQLDatabaseProvider::serverErrorTextStart(std::wstring_view message,
                                                        std::wstring_view masked) {
    std::size_t at = 0;
    for (const std::wstring_view part : {kExecuteErrorStart, masked, kExecuteErrorNumber}) {
        if (message.substr(at, part.size()) != part)
            return std::wstring_view::npos;
        at += part.size();
    }
    const std::size_t colon = message.find(L':', at);
    return colon == std::wstring_view::npos ? colon : colon + 1;
}

void MySQLDatabaseProvider::beginStatementBatch(std::size_t maxStatements) {
    if (statementBatchOpen())
        throw vexception(L"A statement batch is already open on this connection: end it first",
                         VPLACE(L"", "MySQLDatabaseProvider::beginStatementBatch"));
    batchLimit_ = maxStatements == 0 ? 1 : maxStatements;
}

void MySQLDatabaseProvider::sendStatementBatch() {
    if (!queue_.empty())
        sendQueue();
}

void MySQLDatabaseProvider::endStatementBatch() {
    struct Close {
        MySQLDatabaseProvider& provider;
        ~Close() {
            provider.batchLimit_ = 0;
            provider.queue_.clear();
            provider.queuedText_.clear();
            provider.queuedLines_.clear();
            provider.logHeldLines();
        }
    } close{*this};
    sendStatementBatch();
}

void MySQLDatabaseProvider::logBeforeNextStatement(std::wstring line) {
    linesForNext_.push_back(std::move(line));
}

void MySQLDatabaseProvider::logWithHeldLines(std::wstring line) {
    linesForNext_.push_back(std::move(line));
    logHeldLines();
}

void MySQLDatabaseProvider::logHeldLines() {
    struct Clear {
        std::vector<std::wstring>& lines;
        ~Clear() { lines.clear(); }
    } clear{linesForNext_};
    logLines(linesForNext_);
}

unsigned MySQLDatabaseProvider::switchMultiStatements(bool on) {
    if (multiStatements_ == on)
        return 0;
    MYSQL* handle = connection("MySQLDatabaseProvider::execute");
    if (mysql_set_server_option(handle, on ? MYSQL_OPTION_MULTI_STATEMENTS_ON
                                           : MYSQL_OPTION_MULTI_STATEMENTS_OFF) != 0)
        return mysql_errno(handle);
    multiStatements_ = on;
    return 0;
}

// The statements' lines are written together once the round trip's results have been read
// (before an error is raised or the connection renewed): as one by one, a statement's lines
// come after the lines of the statements before it and never before it ran, or failed.
void MySQLDatabaseProvider::sendQueue() {
    // The queue is taken whole: what the scope leaves (a failure) is dropped, and the buffers
    // are given back for the next batch.
    struct Taken {
        MySQLDatabaseProvider& provider;
        std::vector<QueuedStatement> queue;
        std::string text;
        std::vector<std::wstring> lines;
        explicit Taken(MySQLDatabaseProvider& p) : provider(p) {
            queue.swap(p.queue_);
            text.swap(p.queuedText_);
            lines.swap(p.queuedLines_);
        }
        ~Taken() {
            queue.clear();
            text.clear();
            lines.clear();
            if (provider.queue_.empty()) {
                provider.queue_.swap(queue);
                provider.queuedText_.swap(text);
                provider.queuedLines_.swap(lines);
            }
        }
    } taken(*this);
    const std::vector<QueuedStatement>& queue = taken.queue;
    const std::string& text = taken.text;
    const std::vector<std::wstring>& lines = taken.lines;

    std::size_t next = 0;   // the first statement the server has not run yet
    std::size_t logged = 0; // the lines written
    bool retried = false;   // the connection of the statement at `next` was renewed once
    const auto logUpTo = [&](std::size_t statement) {
        const std::size_t end = queue[statement].lineEnd;
        logLines(std::span(lines).subspan(logged, end - logged));
        logged = end;
    };
    while (next < queue.size()) {
        const std::size_t begin = next == 0 ? 0 : queue[next - 1].textEnd + 2; // after ";\n"
        MYSQL* handle = connection("MySQLDatabaseProvider::execute");
        // The option is switched on in the same session as the statements: a connection lost
        // there is the first statement's, as it would be when sending it.
        int status = queue.size() - next > 1 && switchMultiStatements(true) != 0
                         ? 1
                         : mysql_real_query(handle, text.data() + begin, text.size() - begin);
        for (std::size_t i = next;; ++i) {
            if (status == 0) {
                if (MYSQL_RES* rows = mysql_store_result(handle))
                    mysql_free_result(rows); // an execute reads no rows
                next = i + 1;
                retried = false;
                if (next == queue.size())
                    break;
                status = mysql_next_result(handle);
                continue;
            }
            const unsigned error = mysql_errno(handle);
            logUpTo(i);
            if (!mayRetry(error, retried))
                raiseExecuteError(lines[queue[i].lineEnd - 1].c_str() + kExecuteLabel.size(),
                                  queue[i].heldSecret, error);
            retried = true;
            logMessage(LogLevel::Info, L"%s", L"MySQLDatabaseProvider::execute reconnect");
            RetryOff retryOff(retryBlocked_);
            callback_->reconnect(this);
            break; // the statements from `next` on travel again
        }
    }
    logUpTo(queue.size() - 1);
}

IDatabaseRecordSet* MySQLDatabaseProvider::query(const std::wstring& statement) {
    sendStatementBatch();
    const secrets::ShownStatement<std::wstring> shown = secrets::showStatement(statement);
    const std::wstring& masked = shown.text;
    logWithHeldLines(statementLine(L"MySQLDatabaseProvider Query: ", masked));
    const unsigned error =
        sendWithRetry(cstr(statement, CP_UTF8), L"MySQLDatabaseProvider::query reconnect",
                      "MySQLDatabaseProvider::query");
    if (error != 0)
        throw vexception(serverErrorMessage(L"Can't query ", masked.c_str(), shown.heldSecret,
                                            secrets::kQueryErrorLead, error),
                         VPLACE(L"", "MySQLDatabaseProvider::query"));
    MYSQL_RES* result = mysql_store_result(connection_);
    if (!result)
        throw vexception(format(L"Can't get result for query %s MySQLDatabaseProvider error %s",
                                masked.c_str(), lastError().c_str()),
                         VPLACE(L"", "MySQLDatabaseProvider::query"));
    return VMySQLRecordSet::attach(result);
}

void MySQLDatabaseProvider::replace(const std::wstring&, const std::wstring& insertStatement) {
    if (insertStatement.size() > 6 &&
        RunTime::equalNoCase(insertStatement.substr(0, 6), L"INSERT")) {
        execute(L"REPLACE" + insertStatement.substr(6));
        return;
    }
    throw vexception(L"Can't execute replace(). Invalid INSERT request: " + insertStatement,
                     VPLACE(L"", "MySQLDatabaseProvider::replace"));
}

void MySQLDatabaseProvider::setIdentityInsert(const std::wstring&) {}

std::int64_t MySQLDatabaseProvider::lastInsertId() {
    sendStatementBatch();
    return static_cast<std::int64_t>(
        mysql_insert_id(connection("MySQLDatabaseProvider::lastInsertId")));
}

void MySQLDatabaseProvider::beginTransaction() {
    execute(L"START TRANSACTION");
    ++transactionLevel_;
}

namespace {

// Takes the transaction level down by one when the scope ends; the lost transaction is
// forgotten with the last level.
struct LevelDown {
    int& level;
    bool& lost;
    ~LevelDown() {
        if (--level <= 0)
            lost = false;
    }
};

} // namespace

void MySQLDatabaseProvider::commit() {
    LevelDown down{transactionLevel_, transactionLost_};
    if (transactionLost_)
        throw vexception(L"The transaction is not committed: its connection to the database "
                         L"server was lost, and the server rolls back what it did; run the work "
                         L"again",
                         VPLACE(L"", "MySQLDatabaseProvider::commit"));
    // Sent with the transaction still counted: a connection lost on the way is not renewed to
    // send it again in a session of its own, where it would commit nothing and succeed.
    execute(L"COMMIT");
}

void MySQLDatabaseProvider::rollback() {
    { LevelDown down{transactionLevel_, transactionLost_}; }
    // With no transaction left open a lost connection is renewed: the server has rolled it
    // back already, and the connection serves what comes after.
    execute(L"ROLLBACK");
}

void MySQLDatabaseProvider::beginBatch(const std::wstring&) {}

void MySQLDatabaseProvider::endBatch() {}

std::int64_t MySQLDatabaseProvider::nextId(const std::wstring&, const std::wstring&) {
    execute(L"insert into ms_jet_counter(val) values( 0 )");
    const std::int64_t id = lastInsertId();
    execute(format(L"delete from ms_jet_counter where id < %I64d", id));
    return id;
}

bool MySQLDatabaseProvider::tableExists(const std::wstring& table) {
    OwnReference result(
        query(format(L"show tables like '%s'", likeLiteral(escape(table)).c_str())));
    return result.set->next();
}

int MySQLDatabaseProvider::transactionLevel() {
    return transactionLevel_;
}

std::wstring MySQLDatabaseProvider::lastError() {
    return wstr(mysql_error(connection("MySQLDatabaseProvider::lastError")), CP_UTF8);
}

// The server keeps accounts in a view that cannot be updated, so the password is set per
// account (user and host) with SET PASSWORD.
void MySQLDatabaseProvider::setUserPassword(const std::wstring& user,
                                            const std::wstring& newPassword, const std::wstring&) {
    execute(L"use mysql");
    const std::wstring escapedUser = escape(user);
    const std::wstring escapedPassword = escape(newPassword);
    std::vector<std::wstring> hosts;
    {
        OwnReference accounts(query(L"SELECT Host FROM user WHERE User='" + escapedUser + L"'"));
        while (accounts.set->next())
            hosts.push_back(accounts.set->getText(0, L"", false));
    }
    for (const auto& host : hosts)
        execute(L"SET PASSWORD FOR '" + escapedUser + L"'@'" + escape(host) + L"' = PASSWORD('" +
                escapedPassword + L"')");
    execute(L"FLUSH PRIVILEGES");
}

void MySQLDatabaseProvider::setReconnectCallback(IReconnectCallback* callback) {
    callback_ = callback;
}

StatementBatch::StatementBatch(IDatabaseProvider* provider, std::size_t maxStatements)
    : provider_(dynamic_cast<MySQLDatabaseProvider*>(provider)) {
    if (provider_)
        provider_->beginStatementBatch(maxStatements);
}

StatementBatch::~StatementBatch() {
    if (!provider_)
        return;
    try {
        provider_->endStatementBatch();
    } catch (const vexception& e) {
        LogManager::instance().write(LogLevel::Error, e);
    } catch (const std::exception& e) {
        LogManager::instance().write(LogLevel::Error, vexception(wstr(e.what(), CP_UTF8)));
    }
}

void StatementBatch::send() {
    if (provider_)
        provider_->sendStatementBatch();
}

void StatementBatch::finish() {
    MySQLDatabaseProvider* provider = provider_;
    provider_ = nullptr;
    if (provider)
        provider->endStatementBatch();
}
