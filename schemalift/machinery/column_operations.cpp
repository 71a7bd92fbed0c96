/*
 * Schema changes written as SQL text: actions, column types, defaults and indexes. Existence
 * checks make addAction, addIndex and addIndexes skip work that is already done. Column changes
 * call checkValuesFit before altering. The list forms gather all their clauses into a single ALTER
 * TABLE through alterTable, which logs the statement itself because it sends it to the provider
 * directly.
 */
#include "schemalift/machinery/column_operations.h"

#include "database/sql_identifier.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "schemalift/machinery/narrowing_check.h"

namespace {

bool keyExists(KDXDatabase& db, const std::wstring& table, const std::wstring& keyName) {
    // SHOW INDEXES is MySQL syntax. The table is backquoted and the key name escaped.
    VRecordSet keys = db.queryFormat(L"SHOW INDEXES FROM %s WHERE Key_name = '%s'",
                                     backquoted(table).c_str(), db.escape(keyName).c_str());
    return keys.next();
}

// "ALTER TABLE `table` " + the clauses without their leading comma: one statement for all,
// logged here and sent to the provider directly.
void alterTable(KDXDatabase& db, const std::wstring& table, const std::wstring& clauses) {
    // substr(1) drops only the leading comma. Example: ", MODIFY `a` INT, MODIFY `b` TEXT" becomes
    // "ALTER TABLE `t`  MODIFY `a` INT, MODIFY `b` TEXT".
    const std::wstring statement = L"ALTER TABLE " + backquoted(table) + L" " + clauses.substr(1);
    logMessage(LogLevel::Info, L"SQL: %s", statement.c_str());
    db.provider()->execute(statement);
}

} // namespace

void addAction(KDXDatabase& db, const std::wstring& name, const std::wstring& description,
               const std::wstring& enabled) {
    // The escaped name is reused in both the lookup and the insert.
    const std::wstring escapedName = db.escape(name);
    VRecordSet existing =
        db.queryFormat(L"SELECT id FROM actions WHERE name = '%s'", escapedName.c_str());
    if (existing.next())
        return;
    db.executeFormat(L"INSERT INTO actions (name, descr, enabled) VALUES('%s', '%s', '%s')",
                     escapedName.c_str(), db.escape(description).c_str(),
                     db.escape(enabled).c_str());
}

void modifyColumn(KDXDatabase& db, const std::wstring& table, const std::wstring& column,
                  const std::wstring& type, bool nullable, bool autoIncrement) {
    // checkValuesFit runs on the table with the new type before the ALTER is sent.
    checkValuesFit(db, table, {{column, type}});
    db.executeFormat(L"ALTER TABLE %s MODIFY %s %s %s %s", backquoted(table).c_str(),
                     backquoted(column).c_str(), type.c_str(), nullable ? L"NULL" : L"NOT NULL",
                     autoIncrement ? L"AUTO_INCREMENT" : L"");
}

void modifyColumns(KDXDatabase& db, const std::wstring& table, const ColumnPairList& columns) {
    // With an empty list, alterTable's substr(1) would throw std::out_of_range on the empty
    // clauses, so the empty case is refused first with a message that names the table.
    if (columns.empty())
        throw ArgumentException(
            format(L"No column to modify in table %s: the list of columns is empty", table.c_str()),
            VPLACE(L"", "modifyColumns"));
    checkValuesFit(db, table, columns);
    std::wstring clauses;
    for (const auto& [column, definition] : columns)
        clauses += L", MODIFY " + backquoted(column) + L" " + definition;
    alterTable(db, table, clauses);
}

void setColumnDefault(KDXDatabase& db, const std::wstring& table, const std::wstring& column,
                      const std::wstring& value) {
    db.executeFormat(L"ALTER TABLE %s ALTER %s SET DEFAULT '%s'", backquoted(table).c_str(),
                     backquoted(column).c_str(), db.escape(value).c_str());
}

void addIndex(KDXDatabase& db, const std::wstring& table, const std::wstring& keyName,
              const std::wstring& column) {
    if (keyExists(db, table, keyName))
        return;
    // The empty second argument fills the slot before INDEX, so this adds a plain index.
    db.executeFormat(L"ALTER TABLE %s ADD %s INDEX %s (%s)", backquoted(table).c_str(), L"",
                     backquoted(keyName).c_str(), backquoted(column).c_str());
}

// Each key is checked separately, and only the missing ones are added, all in one ALTER. When
// every key exists, or the list is empty, no statement runs.
void addIndexes(KDXDatabase& db, const std::wstring& table, const ColumnPairList& indexes) {
    std::wstring clauses;
    for (const auto& [keyName, column] : indexes)
        if (!keyExists(db, table, keyName))
            clauses += L", ADD INDEX " + backquoted(keyName) + L" (" + backquoted(column) + L")";
    if (!clauses.empty())
        alterTable(db, table, clauses);
}
