// 12.1.9: the application-pool property of domain plans, additional domains bound to the pool
// of their webspace, the split size of scheduled backups as an unsigned 64-bit number, and the
// upgrade tables re-created from the 12.1.9 schema (with the file's rows only).
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/default_values.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/steps/steps_12_1_6_to_9.h"

void UpdateDatabaseOver_12_1_9() {
    currentSchemaFile = L"kdxdb_12_1_9.xml";
    putDefaultValueForPlanProperty(L"iis_app_pool_addons", L"false", L"domain");
    const Block blocks[] = {
        Block{L"Bind additional domains with IIS application pools",
              op::sql(L"INSERT INTO `IisAppPoolDomains` (`domainId`, `poolId`) SELECT d.id, "
                      L"wp.poolId FROM `domains` d JOIN `IisAppPoolDomains` wp ON d.webspace_id = "
                      L"wp.domainId LEFT JOIN `IisAppPoolDomains` p ON d.id = p.domainId WHERE "
                      L"d.webspace_id <> 0 AND d.htype <> 'none' AND p.poolId IS NULL")},
        Block{L"Update table BackupsScheduled",
              op::sql(L"ALTER TABLE `BackupsScheduled` MODIFY COLUMN `split_size` bigint(20) "
                      L"unsigned NOT NULL DEFAULT '0'")},
    };
    runBlocks("UpdateDatabaseOver_12_1_9", blocks);
    recreateTables({L"BlUpgrades", L"BlUpgradeActions"});
}
