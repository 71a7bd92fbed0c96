// The MySQL provider over the MariaDB client library: one connection, statements as UTF-8
// (utf8mb4 on the server, so characters beyond the Basic Multilingual Plane pass),
// whole results as VMySQLRecordSet, passwords masked in its log, one retry of a statement
// whose connection was lost outside a transaction (through the reconnect callback), and the
// counter table ms_jet_counter behind nextId.
#pragma once

#include "database/database_provider.h"
#include "runtime/secrets/statement_masking.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

typedef struct st_mysql MYSQL;

class MySQLDatabaseProvider : public IDatabaseProvider {
public:
    // Statements a batch holds at most before it is sent.
    static constexpr std::size_t kBatchStatements = 100;

    // What a session reads of the rows other sessions changed and have not committed.
    enum class Isolation {
        readUncommitted, // sees them: the panel's sessions, which never wait for a writer
        readCommitted,   // sees only committed rows: a program that decides from what it reads
                         // while the server may still roll back a transaction of a session
                         // that ended
    };
    // The level of every session this process connects from now on (the panel's by default).
    static void setSessionIsolation(Isolation level);

    MySQLDatabaseProvider() = default;
    ~MySQLDatabaseProvider() override;
    MySQLDatabaseProvider(const MySQLDatabaseProvider&) = delete;
    MySQLDatabaseProvider& operator=(const MySQLDatabaseProvider&) = delete;

    void connect(const std::wstring& host, const std::wstring& database, const std::wstring& login,
                 const std::wstring& password, int port, const std::wstring& socket) override;
    bool isConnected() override;
    // False also when no connection is open.
    bool ping() override;
    void disconnect() override;
    std::wstring version() override;
    std::wstring name() override;
    std::wstring escape(const std::wstring& value) override;
    void useDatabase(const std::wstring& database) override;
    IDatabaseRecordSet* query(const std::wstring& statement) override;
    void execute(const std::wstring& statement) override;
    // Runs the statement, while its log line and error text show shownStatement instead (with
    // its password literals masked as well): for a caller that knows which values are secret.
    void execute(const std::wstring& statement, const std::wstring& shownStatement);
    // The same for a caller that has masked the shown text already (secrets::showStatement), so
    // the statement is not read for passwords twice.
    void executeMasked(const std::wstring& statement,
                       const secrets::ShownStatement<std::wstring>& shown);
    // Runs the insert as REPLACE; the delete is not needed.
    void replace(const std::wstring& deleteStatement, const std::wstring& insertStatement) override;
    void setIdentityInsert(const std::wstring& table) override;
    std::int64_t lastInsertId() override;
    // Counted, not nested: every call sends its statement. A connection lost while a
    // transaction is open is never renewed through the callback: the server rolls the
    // transaction back, so the statement raises, as does every later one until the transaction
    // ends; commit then raises (nothing of it is committed) and rollback renews the connection
    // for what comes after.
    void beginTransaction() override;
    void commit() override;
    void rollback() override;
    void beginBatch(const std::wstring& table) override;
    void endBatch() override;
    std::int64_t nextId(const std::wstring& table, const std::wstring& column) override;
    bool tableExists(const std::wstring& table) override;
    int transactionLevel() override;
    std::wstring lastError() override;
    void setUserPassword(const std::wstring& user, const std::wstring& newPassword,
                         const std::wstring& oldPassword) override;
    void writeAllTables(SaxXmlWriter& writer) override;
    void exportAllTables(XmlDocument& document) override;
    void ImportSchema(const std::wstring& schemaFile, const std::wstring& host,
                      const std::wstring& database, const std::wstring& login,
                      const std::wstring& password, int port, const std::wstring& socket,
                      bool createDatabase, const std::wstring& adminLogin,
                      const std::wstring& adminPassword) override;
    void ImportData(const std::wstring& dataFile, const std::wstring& host,
                    const std::wstring& database, const std::wstring& login,
                    const std::wstring& password, int port, const std::wstring& socket) override;
    void setReconnectCallback(IReconnectCallback* callback) override;

    // Where the server's own error text starts in the message of the error execute raised for
    // a statement shown as masked (after "MySql error <number>:"); npos for another message.
    static std::size_t serverErrorTextStart(std::wstring_view message, std::wstring_view masked);

    // A statement batch. While one is open, execute queues its statement instead of sending it,
    // and the queue travels to the server as one multi-statement round trip when it holds
    // maxStatements statements or about a megabyte, before anything is read from the connection
    // (query, lastInsertId, ping), and when the batch is sent or ended. Each statement's log
    // line, after the lines handed over for it with logBeforeNextStatement, is written in order
    // once the server has run it. A failing statement raises exactly the error execute raises
    // for it, and the statements queued after it are not run (and not logged). A statement that
    // holds a ';' is sent alone, as without a batch. Batches do not nest.
    void beginStatementBatch(std::size_t maxStatements = kBatchStatements);
    // Sends what is queued; raises as described.
    void sendStatementBatch();
    // Sends what is queued and closes the batch (closed also when the sending raises).
    void endStatementBatch();
    bool statementBatchOpen() const { return batchLimit_ != 0; }
    // A line a caller logs for its next statement or query (such as "SQL: " and the
    // statement): it is written right before that statement's own line, with it in one write,
    // so that the log reads as it would without the batch. A line no statement followed is
    // written when the batch ends or the connection closes.
    void logBeforeNextStatement(std::wstring line);

private:
    // A queued statement: where its text and its lines end in the batch's buffers.
    struct QueuedStatement {
        std::size_t textEnd; // in queuedText_
        std::size_t lineEnd; // in queuedLines_, one past its own line
        bool heldSecret;     // its shown text held a secret (secrets::showStatement)
    };
    // Sends the queue from its start as one round trip (again after a reconnect) and writes
    // the log lines of the statements run; raises for a failing one. Empties the queue.
    void sendQueue();
    // Switches the server's multi-statement option of the session when it differs: 0, or the
    // error number.
    unsigned switchMultiStatements(bool on);
    // The error execute raises for a failed statement; heldSecret: its shown text held a secret
    // (secrets::showStatement), or the caller showed secrets masked.
    [[noreturn]] void raiseExecuteError(const wchar_t* shown, bool heldSecret, unsigned error);
    std::wstring serverErrorMessage(std::wstring_view start, const wchar_t* shown, bool heldSecret,
                                    std::wstring_view lead, unsigned error);
    void executeNow(const std::wstring& statement,
                    const secrets::ShownStatement<std::wstring>& shown);
    // Writes the lines held for the next statement, then this one, together.
    void logWithHeldLines(std::wstring line);
    void logHeldLines();

    // The open connection; raises a clear error when there is none.
    MYSQL* connection(const char* function);
    // Sends the statement; on a lost connection outside a transaction asks the callback once and
    // sends it again. Returns 0 or the error number of the last attempt.
    unsigned sendWithRetry(const std::string& statement, const wchar_t* reconnectMessage,
                           const char* function);
    // Whether a statement that failed with this error may be sent again on a renewed
    // connection; notes a transaction lost with its connection.
    bool mayRetry(unsigned error, bool retried);
    // The server's error text, and what became of the transaction when it was lost with the
    // connection.
    std::wstring errorText();

    IReconnectCallback* callback_ = nullptr;
    MYSQL* connection_ = nullptr;
    int transactionLevel_ = 0;
    bool transactionLost_ = false; // the open transaction went with its connection
    // Set while the callback runs and while connect sends its session statements: those
    // statements never ask the callback, so a reconnect that fails the same way cannot recurse.
    struct RetryOff;
    bool retryBlocked_ = false;
    std::size_t batchLimit_ = 0; // statements per round trip; 0 while no batch is open
    std::vector<QueuedStatement> queue_;
    std::string queuedText_; // the queued statements as UTF-8, joined by ";\n"
    // The lines to log for the queued statements, in order: for each, the lines handed over
    // for it, then its own.
    std::vector<std::wstring> queuedLines_;
    std::vector<std::wstring> linesForNext_;
    // The session's multi-statement option: switched on for the first batch of several
    // statements and left on; a statement holding a ';' switches it off before it is sent.
    bool multiStatements_ = false;
};

// A statement batch for a scope, on a MySQL provider (another provider runs its statements one
// by one, as always). finish sends the rest and raises for a failing statement; a scope left
// without finish (by an exception) still sends the rest, and logs a failure at Error.
class StatementBatch {
public:
    explicit StatementBatch(IDatabaseProvider* provider,
                            std::size_t maxStatements = MySQLDatabaseProvider::kBatchStatements);
    ~StatementBatch();
    StatementBatch(const StatementBatch&) = delete;
    StatementBatch& operator=(const StatementBatch&) = delete;
    // Runs what is queued now, before the caller logs a line of its own.
    void send();
    void finish();

private:
    MySQLDatabaseProvider* provider_;
};
