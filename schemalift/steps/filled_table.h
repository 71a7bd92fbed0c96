// A table an upgrade step creates empty and then fills with what it moves in from elsewhere.
#pragma once

#include "database/kdx_database.h"
#include "schemalift/machinery/block_table.h"

#include <string>

// A table of that name left from before the step is replaced whatever its columns: its rows
// would stand beside, or point at, what the step makes anew. Once created, the table is marked
// in misc ("upgrade_<step>_created_<table>", step as "11_1_0"); a run of the step again finds
// the mark and keeps the table as it stands, with what the earlier run moved into it, which is
// gone from where it came from.
void createFilledTable(KDXDatabase& db, const std::wstring& step, const std::wstring& table);

namespace op {
// createFilledTable on the block's connection.
Operation createFilledTable(std::wstring step, std::wstring table);
} // namespace op
