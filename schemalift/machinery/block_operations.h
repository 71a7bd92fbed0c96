// The operations a block table is written with. Each factory takes the literal arguments of
// one call of the table machinery and returns the operation that makes the call on the
// block's connection when the block runs.
#pragma once

#include "schemalift/machinery/block_table.h"

#include <string>

namespace op {

// Runs the statement as it stands (logged before it runs).
Operation sql(std::wstring statement);
// Runs a block with real logic on the block's connection.
Operation call(std::function<void(KDXDatabase&)> work);
// Runs work that opens its own connections (or none).
Operation call(std::function<void()> work);

} // namespace op
