// Before a column is redefined: do the values it holds fit the new definition? The server's
// permissive mode would otherwise cut a longer text to the new length, blank a value missing
// from a new ENUM list, or store '?' for a character the new character set lacks, without a
// word.
#pragma once

#include "database/kdx_database.h"
#include "schemalift/machinery/column_operations.h"

#include <string>

// Raises a vexception naming the table, each column and how many of its rows do not fit, when a
// new varchar(N)/char(N) is shorter than a held value, a new ENUM lacks one, or a new text type
// takes a character set (the one it names, or the table's default) that cannot hold one; nothing
// is changed then. Definitions of other types pass. A check the server cannot answer (no such
// table or column) passes too: the redefinition itself then reports the server's own error.
void checkValuesFit(KDXDatabase& db, const std::wstring& table, const ColumnPairList& columns);
