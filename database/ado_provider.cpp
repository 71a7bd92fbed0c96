/*
 * Implements the server-independent half of the ADO database provider over one VADOConnection.
 * connect builds the connection string through the subclass and opens it. Statements and queries
 * then run on that connection. A counter follows the nesting of the transactions begun through
 * this object, and replace uses it to decide whether to open a transaction of its own. The
 * whole-database exports walk the table list that the subclass supplies.
 */
#include "database/ado_provider.h"

#include "database/ado_record_set.h"
#include "database/ado_text.h"
#include "runtime/catch_sites.h"
#include "runtime/format.h"
#include "runtime/se_translator.h"
#include "runtime/thread_cancelation.h"

#include <cxxabi.h>
#include <memory>

void VADODatabaseProvider::connect(const std::wstring& host, const std::wstring& database,
                                   const std::wstring& login, const std::wstring& password, int,
                                   const std::wstring&) {
    // The server, database and credentials are kept even when the open below fails.
    host_ = host;
    database_ = database;
    login_ = login;
    password_ = password;
    SeTranslatorGuard translator;
    // text is declared outside the try so the error message can show the connection string; it
    // stays empty if connectionString itself threw.
    std::wstring text;
    try {
        ThreadCancelation::CancelationPoint point(1);
        text = connectionString(host, database);
        connection_.open(text, login, password, ado::adOptionUnspecified, ado::adModeReadWrite);
        point.close();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        throw caughtAsVException(
            VPLACE(format(L"Unable to ADO conect with connection string: %s", text.c_str()),
                   "VADODatabaseProvider::connect"));
    }
}

bool VADODatabaseProvider::isConnected() {
    // A connection object can exist while it is closed, for example after disconnect, so its state
    // is checked too.
    return connection_.exists() && connection_->state() != ado::adStateClosed;
}

bool VADODatabaseProvider::ping() {
    return true;
}

void VADODatabaseProvider::disconnect() {
    if (isConnected())
        connection_->close();
}

std::wstring VADODatabaseProvider::version() {
    return L"1.0";
}

std::wstring VADODatabaseProvider::escape(const std::wstring& value) {
    // For example, O'Brien becomes O''Brien and a"b becomes a""b.
    return replaceAll(replaceAll(value, L"'", L"''"), L"\"", L"\"\"");
}

void VADODatabaseProvider::useDatabase(const std::wstring& database) {
    execute(L"use " + database);
}

IDatabaseRecordSet* VADODatabaseProvider::query(const std::wstring& statement) {
    return new VADORecordSetProvider(statement, connection_);
}

void VADODatabaseProvider::execute(const std::wstring& statement) {
    connection_.execute(statement, nullptr, ado::adExecuteNoRecords);
}

void VADODatabaseProvider::replace(const std::wstring& deleteStatement,
                                   const std::wstring& insertStatement) {
    // Inside an outer transaction, the two statements run bare so that the outer transaction alone
    // decides whether to commit or roll back.
    if (transactionLevel_ > 0) {
        execute(deleteStatement);
        execute(insertStatement);
        return;
    }
    beginTransaction();
    try {
        execute(deleteStatement);
        execute(insertStatement);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        try {
            // A failed rollback is swallowed so the rethrow below reports the statement's error.
            rollback();
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            // the insert's error is the one to report
        }
        throw;
    }
    commit();
}

std::int64_t VADODatabaseProvider::lastInsertId() {
    IDatabaseRecordSet* result = query(L"SELECT @@IDENTITY");
    // The query result is held with addRef and given back with release on every path, which
    // deletes it once the count drops.
    result->addRef();
    std::int64_t id = 0;
    try {
        if (result->next())
            id = leadingInteger(result->getText(0, L"0", false));
    } catch (...) {
        result->release();
        throw;
    }
    result->release();
    return id;
}

void VADODatabaseProvider::beginTransaction() {
    // Each counter changes only after its call returns, so a refused begin, commit or rollback
    // leaves the level as it was.
    connection_->beginTrans();
    ++transactionLevel_;
}

void VADODatabaseProvider::commit() {
    connection_->commitTrans();
    --transactionLevel_;
}

void VADODatabaseProvider::rollback() {
    connection_->rollbackTrans();
    --transactionLevel_;
}

int VADODatabaseProvider::transactionLevel() {
    return transactionLevel_;
}

std::wstring VADODatabaseProvider::lastError() {
    return connection_.errorText();
}

void VADODatabaseProvider::writeAllTables(SaxXmlWriter& writer) {
    for (const auto& table : exportedTables())
        writeTable(writer, table);
}

void VADODatabaseProvider::exportAllTables(XmlDocument& document) {
    for (const auto& table : exportedTables())
        exportTable(document, table);
}

void VADODatabaseProvider::notImplemented(const char* function) {
    throw vexception(L"Not implemented", VPLACE(L"", function));
}
