/*
 * Moves the database to 12.0.16 by rebuilding PhpSettingsParameters, with the flag true, from the
 * kdxdb_12_0_16.xml schema in a single block.
 */
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/steps/steps_12_0.h"

void UpdateDatabaseOver_12_0_16() {
    currentSchemaFile = L"kdxdb_12_0_16.xml";
    const Block blocks[] = {
        Block{L"Update table PhpSettingsParameters",
              op::recreateTable(L"PhpSettingsParameters", true)},
    };
    runBlocks("UpdateDatabaseOver_12_0_16", blocks);
}
