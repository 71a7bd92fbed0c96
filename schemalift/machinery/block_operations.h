// The operations a block table is written with. Each factory takes the literal arguments of
// one call of the table machinery and returns the operation that makes the call on the
// block's connection when the block runs.
#pragma once

#include "schemalift/machinery/block_table.h"
#include "schemalift/machinery/column_operations.h"
#include "schemalift/machinery/export_processor.h"
#include "schemalift/machinery/table_recreation.h"

#include <string>

namespace op {

// Runs the statement as it stands (logged before it runs).
Operation sql(std::wstring statement);
// Runs the first statement when the provider is "MSSQL", the second with any other.
Operation sqlByProvider(std::wstring mssqlStatement, std::wstring otherStatement);
// Writes a row in place of any row with the same key through the provider (which logs neither
// statement): MySQL runs the insert as a REPLACE, the other providers the delete, then the insert.
Operation replaceRow(std::wstring deleteStatement, std::wstring insertStatement);
// Runs a block with real logic on the block's connection.
Operation call(std::function<void(KDXDatabase&)> work);
// Runs work that opens its own connections (or none).
Operation call(std::function<void()> work);

// The table machinery with its literal arguments.
Operation recreateTable(std::wstring table, bool exportData);
// A conversion through a processor the block makes when it runs (the processor lives for the
// block's work only).
template <typename Processor, typename... Arguments>
Operation convertTable(std::wstring table, Arguments... arguments) {
    return [table = std::move(table), arguments...](BlockContext&) {
        Processor processor(arguments...);
        ::convertTable(table, processor);
    };
}
Operation addAction(std::wstring name, std::wstring description, std::wstring enabled);
Operation modifyColumn(std::wstring table, std::wstring column, std::wstring type, bool nullable,
                       bool autoIncrement);
Operation modifyColumns(std::wstring table, ColumnPairList columns);
Operation setColumnDefault(std::wstring table, std::wstring column, std::wstring value);
Operation addIndex(std::wstring table, std::wstring keyName, std::wstring column);
Operation addIndexes(std::wstring table, ColumnPairList indexes);

} // namespace op

// Runs the statement when the query finds no row.
void executeUnlessFound(KDXDatabase& db, const std::wstring& query, const std::wstring& statement);

namespace op {
// executeUnlessFound on the block's connection.
Operation sqlUnlessFound(std::wstring query, std::wstring statement);
// Runs the statement (a drop of the table) when the table exists: a run again, after a run that
// got past it, finds it done.
Operation sqlWhileTableExists(std::wstring table, std::wstring statement);
} // namespace op
