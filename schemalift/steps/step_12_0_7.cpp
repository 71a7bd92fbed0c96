/*
 * Moves the database to 12.0.7: IisAppPools is rebuilt from the kdxdb_12_0_7.xml schema and the
 * misc parameter grant_alter_database is set to "true", both as blocks. Then default values for
 * three plan properties and one subscription property, each with the third argument "domain", are
 * put outside those blocks.
 */
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/default_values.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/steps/steps_12_0.h"

void UpdateDatabaseOver_12_0_7() {
    currentSchemaFile = L"kdxdb_12_0_7.xml";
    const Block blocks[] = {
        Block{L"Update table IisAppPools", op::recreateTable(L"IisAppPools", true)},
        Block{L"Setting grant_alter_database parameter to misc",
              op::call([](KDXDatabase& db) { db.setMiscParam(L"grant_alter_database", L"true"); })},
    };
    runBlocks("UpdateDatabaseOver_12_0_7", blocks);

    putDefaultValueForPlanProperty(L"mailservice", L"true", L"domain");
    putDefaultValueForPlanProperty(L"iis_app_pool", L"false", L"domain");
    putDefaultValueForPlanProperty(L"outgoing_messages_overlimit_percent", L"0", L"domain");
    putDefaultValueForSubscriptionProperty(L"outgoing_messages_overlimit_percent", L"0", L"domain");
}
