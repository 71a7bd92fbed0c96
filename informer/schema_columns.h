// The column names of the panel database's tables, read from the product's schema files
// (admin\db\kdxdb_<version>.xml): for a dump that carries neither a CREATE TABLE nor a column
// list, they tell which field of a row is which.
#pragma once

#include "runtime/secrets/sql_dump_masking.h"

#include <map>
#include <string>
#include <vector>

namespace informer {

using secrets::TableColumns;

// Each table's columns as the newest schema file that describes it gives them (files ordered
// by the version in their names, 12_1_9 after 12_0_18): its column elements, or for a file
// that only fills the table, the field names of its rows. Elements for another platform are
// left out. A file that cannot be read is left out and named in problems (one line each).
TableColumns readSchemaColumns(const std::wstring& productRoot, std::wstring& problems);

} // namespace informer
