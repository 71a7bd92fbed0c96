// Before a column is redefined: do the values it holds fit the new definition? The server's
// permissive mode would otherwise cut a longer text to the new length, blank a value missing
// from a new ENUM list, or store '?' for a character the new character set lacks, without a
// word, or store 0 (or the nearest end of the range) for a text that is not a whole number in
// the range of a new integer type.
#pragma once

#include "database/kdx_database.h"
#include "schemalift/machinery/column_operations.h"

#include <string>

// Raises a vexception naming the table, each column and how many of its rows do not fit, when a
// new varchar(N)/char(N) is shorter than a held value, a new ENUM lacks one, or a new text type
// takes a character set (the one it names, or the table's default) that cannot hold one, or a
// new integer type (tinyint to bigint, signed or unsigned) does not hold one as a whole number in
// its range; nothing is changed then. Definitions of other types pass. A check the server cannot
// answer (no such table or column) passes too: the redefinition itself then reports the server's
// own error.
void checkValuesFit(KDXDatabase& db, const std::wstring& table, const ColumnPairList& columns);

// Whether a column definition is of a text type (char, varchar, tinytext to longtext).
bool isTextDefinition(const std::wstring& definition);
// The character set a text column definition names (CHARACTER SET, CHARSET, or the set of the
// collation it names), lowered; empty when it names none (the table's default applies) or is of
// another type.
std::wstring namedCharset(const std::wstring& definition);
