// Ids read from the database go into statements unquoted, as decimal text: a row whose id is
// anything else is skipped, with an Error that says what is left undone.
#pragma once

#include <functional>
#include <source_location>
#include <string>

// True when id is a run of ASCII digits. Otherwise logs at Error "The id '<id>' is not a
// decimal number: " + skipped (place: function and the caller's line) and answers false.
bool acceptRowId(const std::wstring& id, const std::wstring& skipped, const char* function,
                 std::source_location where = std::source_location::current());

class KDXDatabase;
class StatementBatch;
class VRecordSet;

// acceptRowId in a loop whose statements travel in batch: what the batch holds runs first, so
// that the Error of a skipped row follows the statements of the rows before it.
bool acceptRowId(StatementBatch& batch, const std::wstring& id, const std::wstring& skipped,
                 const char* function,
                 std::source_location where = std::source_location::current());

// For each row of the result: the text of its column, passed to work when acceptRowId takes
// it, else skipped with the Error. The statements work executes on db travel several to one
// round trip; they run, and are logged, in their order, the Error of a skipped row after the
// statements of the rows before it, and a failing one raises as it would alone.
void forEachRowId(KDXDatabase& db, VRecordSet& rows, const std::wstring& column,
                  const std::wstring& skipped, const char* function,
                  const std::function<void(const std::wstring& id)>& work,
                  std::source_location where = std::source_location::current());
