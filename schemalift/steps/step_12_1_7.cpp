// 12.1.7: the event actions for database quotas, added where missing.
#include "schemalift/machinery/block_operations.h"
#include "schemalift/steps/steps_12_1_6_to_9.h"

// One block holds all four addAction operations as a braced list, each with a name, a description
// and the third argument "true".
void UpdateDatabaseOver_12_1_7() {
    // The MySQL and MSSQL actions come in matching pairs, the hard quota first and the soft quota
    // second.
    const Block blocks[] = {
        Block{L"Add database quota events",
              {op::addAction(L"domain_limit_mysql_quota_reached", L"MySQL database quota reached",
                             L"true"),
               op::addAction(L"domain_limit_mysql_soft_quota_reached",
                             L"MySQL database soft quota reached", L"true"),
               op::addAction(L"domain_limit_mssql_quota_reached", L"MSSQL database quota reached",
                             L"true"),
               op::addAction(L"domain_limit_mssql_soft_quota_reached",
                             L"MSSQL database soft quota reached", L"true")}},
    };
    runBlocks("UpdateDatabaseOver_12_1_7", blocks);
}
