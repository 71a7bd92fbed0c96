// The last steps of 11.5: one table each.
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/steps/steps_11_5_to_11_6.h"

void UpdateDatabaseOver_11_5_29() {
    // Each step in this file sets currentSchemaFile to its own version's file before building its
    // block.
    currentSchemaFile = L"kdxdb_11_5_29.xml";
    const Block blocks[] = {
        Block{L"Update table smb_users", op::recreateTable(L"smb_users", true)},
    };
    runBlocks("UpdateDatabaseOver_11_5_29", blocks);
}

void UpdateDatabaseOver_11_5_31() {
    currentSchemaFile = L"kdxdb_11_5_31.xml";
    // ApsTokens is new here, so recreateTable gets false, while the smb_users and dom_level_usrs
    // updates around it pass true.
    const Block blocks[] = {
        Block{L"Create table ApsTokens", op::recreateTable(L"ApsTokens", false)},
    };
    runBlocks("UpdateDatabaseOver_11_5_31", blocks);
}

void UpdateDatabaseOver_11_5_32() {
    currentSchemaFile = L"kdxdb_11_5_32.xml";
    const Block blocks[] = {
        Block{L"Update table dom_level_usrs", op::recreateTable(L"dom_level_usrs", true)},
    };
    runBlocks("UpdateDatabaseOver_11_5_32", blocks);
}
