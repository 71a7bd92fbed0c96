/*
 * Factories that capture their literal arguments by value into Operation closures. A closure asks
 * BlockContext::database() for a connection only when it runs. Operations that never ask for one,
 * such as recreateTable, convertTable or call without a database, open no connection for the
 * block.
 */
#include "schemalift/machinery/block_operations.h"

#include "schemalift/machinery/table_recreation.h"

namespace op {

// The statement is moved into the closure, so the block table holds its own copy.
Operation sql(std::wstring statement) {
    return [statement = std::move(statement)](BlockContext& context) {
        context.database().execute(statement);
    };
}

// Both statements are copied in. The choice is made when the block runs, by an exact comparison of
// the connection's provider name with "MSSQL".
Operation sqlByProvider(std::wstring mssqlStatement, std::wstring otherStatement) {
    return [=](BlockContext& context) {
        KDXDatabase& db = context.database();
        db.execute(db.database.providerName() == L"MSSQL" ? mssqlStatement : otherStatement);
    };
}

// The pair goes to the provider's replace rather than to db.execute, so the database wrapper's
// statement logging does not see it.
Operation replaceRow(std::wstring deleteStatement, std::wstring insertStatement) {
    return [deleteStatement = std::move(deleteStatement),
            insertStatement = std::move(insertStatement)](BlockContext& context) {
        context.database().provider()->replace(deleteStatement, insertStatement);
    };
}

Operation call(std::function<void(KDXDatabase&)> work) {
    return [work = std::move(work)](BlockContext& context) { work(context.database()); };
}

// The context is ignored, so this operation opens no block connection.
Operation call(std::function<void()> work) {
    return [work = std::move(work)](BlockContext&) { work(); };
}

// The global ::recreateTable gets the captured arguments, and the block's context is not used.
Operation recreateTable(std::wstring table, bool exportData) {
    return [table = std::move(table), exportData](BlockContext&) {
        ::recreateTable(table, exportData);
    };
}

// Idempotent through addAction itself: an existing action name leaves the table unchanged.
Operation addAction(std::wstring name, std::wstring description, std::wstring enabled) {
    return
        [=](BlockContext& context) { ::addAction(context.database(), name, description, enabled); };
}

Operation modifyColumn(std::wstring table, std::wstring column, std::wstring type, bool nullable,
                       bool autoIncrement) {
    return [=](BlockContext& context) {
        ::modifyColumn(context.database(), table, column, type, nullable, autoIncrement);
    };
}

Operation modifyColumns(std::wstring table, ColumnPairList columns) {
    return [=](BlockContext& context) { ::modifyColumns(context.database(), table, columns); };
}

Operation setColumnDefault(std::wstring table, std::wstring column, std::wstring value) {
    return [=](BlockContext& context) {
        ::setColumnDefault(context.database(), table, column, value);
    };
}

Operation addIndex(std::wstring table, std::wstring keyName, std::wstring column) {
    return [=](BlockContext& context) { ::addIndex(context.database(), table, keyName, column); };
}

Operation addIndexes(std::wstring table, ColumnPairList indexes) {
    return [=](BlockContext& context) { ::addIndexes(context.database(), table, indexes); };
}

} // namespace op

// The record set is scoped so that it is closed before the statement runs on the same connection.
// Only the presence of a first row matters.
void executeUnlessFound(KDXDatabase& db, const std::wstring& query, const std::wstring& statement) {
    bool found = false;
    {
        VRecordSet rows = db.query(query);
        found = rows.next();
    }
    if (!found)
        db.execute(statement);
}

namespace op {

Operation sqlUnlessFound(std::wstring query, std::wstring statement) {
    return [query = std::move(query), statement = std::move(statement)](BlockContext& context) {
        executeUnlessFound(context.database(), query, statement);
    };
}

// Existence is checked on each run through the provider, so a repeated run skips a drop that has
// already been done.
Operation sqlWhileTableExists(std::wstring table, std::wstring statement) {
    return [table = std::move(table), statement = std::move(statement)](BlockContext& context) {
        KDXDatabase& db = context.database();
        if (db.provider()->tableExists(table))
            db.execute(statement);
    };
}

} // namespace op
