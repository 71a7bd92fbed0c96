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

class VRecordSet;

// For each row of the result: the text of its column, passed to work when acceptRowId takes
// it, else skipped with the Error.
void forEachRowId(VRecordSet& rows, const std::wstring& column, const std::wstring& skipped,
                  const char* function, const std::function<void(const std::wstring& id)>& work,
                  std::source_location where = std::source_location::current());
