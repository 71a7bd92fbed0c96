/*
 * Checks each id read from the database before it is put into a statement unquoted. An id that
 * isDecimalId rejects is logged at Error with the caller's function and line, and the row is left
 * out. The batch overload sends its queued statements first, so the log keeps the order of the
 * rows. forEachRowId runs this check over a result set, sharing one batch across the rows.
 */
#include "schemalift/machinery/row_id.h"

#include "database/kdx_database.h"
#include "database/mysql_provider.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "runtime/vexception.h"

bool acceptRowId(const std::wstring& id, const std::wstring& skipped, const char* function,
                 std::source_location where) {
    if (isDecimalId(id))
        return true;
    LogManager::instance().write(
        LogLevel::Error,
        vexception(format(L"The id '%s' is not a decimal number: %s", id.c_str(), skipped.c_str()),
                   vexception::place(L"", function, static_cast<int>(where.line()))));
    return false;
}

bool acceptRowId(StatementBatch& batch, const std::wstring& id, const std::wstring& skipped,
                 const char* function, std::source_location where) {
    if (isDecimalId(id))
        return true;
    batch.send();
    return acceptRowId(id, skipped, function, where);
}

void forEachRowId(KDXDatabase& db, VRecordSet& rows, const std::wstring& column,
                  const std::wstring& skipped, const char* function,
                  const std::function<void(const std::wstring& id)>& work,
                  std::source_location where) {
    StatementBatch batch(db.provider());
    while (rows.next()) {
        const std::wstring id = rows.get(column);
        // A rejected row sends the batch and is logged, but the loop goes on, so later rows still
        // reach work.
        if (acceptRowId(batch, id, skipped, function, where))
            work(id);
    }
    batch.finish();
}
