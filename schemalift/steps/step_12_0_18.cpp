/*
 * Moves the database to 12.0.18 from the kdxdb_12_0_18.xml schema. Four existing tables are
 * rebuilt with the flag true, and WordpressInstancesDomains, labelled as new, is made with the
 * flag false, each in a block of its own.
 */
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/steps/steps_12_0.h"

void UpdateDatabaseOver_12_0_18() {
    currentSchemaFile = L"kdxdb_12_0_18.xml";
    const Block blocks[] = {
        Block{L"Update table longtaskparams", op::recreateTable(L"longtaskparams", true)},
        Block{L"Update table WordpressInstanceProperties",
              op::recreateTable(L"WordpressInstanceProperties", true)},
        Block{L"Update table WordpressInstances", op::recreateTable(L"WordpressInstances", true)},
        Block{L"Create table WordpressInstancesDomains",
              op::recreateTable(L"WordpressInstancesDomains", false)},
        Block{L"Update table db_users", op::recreateTable(L"db_users", true)},
    };
    runBlocks("UpdateDatabaseOver_12_0_18", blocks);
}
