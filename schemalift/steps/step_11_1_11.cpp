// 11.1.11: the long-task tables start empty, database users learn their domain and server.
// 11.1.12: six tables take their 11.1.12 definitions with their rows.
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/steps/steps_11_1.h"

// 11.1.11: both long-task tables are recreated empty. db_users keeps its rows, then copies dom_id
// and db_server_id from the data_bases row its db_id names.
void UpdateDatabaseOver_11_1_11() {
    currentSchemaFile = L"kdxdb_11_1_11.xml";
    const Block blocks[] = {
        Block{L"Update table longtasks", op::recreateTable(L"longtasks", false)},
        Block{L"Update table longtaskparams", op::recreateTable(L"longtaskparams", false)},
        Block{L"Update table db_users",
              {op::recreateTable(L"db_users", true),
               op::sqlByProvider(
                   L"UPDATE `db_users` SET `db_users`.`dom_id` = `data_bases`.`dom_id`, "
                   L"`db_users`.`db_server_id` = `data_bases`.`db_server_id` FROM `db_users`, "
                   L"`data_bases` WHERE `data_bases`.`id` = `db_users`.`db_id`",
                   L"UPDATE `db_users`, `data_bases` SET `db_users`.`dom_id` = "
                   L"`data_bases`.`dom_id`, `db_users`.`db_server_id` = "
                   L"`data_bases`.`db_server_id` WHERE `data_bases`.`id` = `db_users`.`db_id`")}},
    };
    runBlocks("UpdateDatabaseOver_11_1_11", blocks);
}

void UpdateDatabaseOver_11_1_12() {
    // All six tables are recreated with their rows kept.
    currentSchemaFile = L"kdxdb_11_1_12.xml";
    const Block blocks[] = {
        Block{L"Update table secret_keys", op::recreateTable(L"secret_keys", true)},
        Block{L"Update table smb_roleGeneralPermissions",
              op::recreateTable(L"smb_roleGeneralPermissions", true)},
        Block{L"Update table smb_users", op::recreateTable(L"smb_users", true)},
        Block{L"Update table clients", op::recreateTable(L"clients", true)},
        Block{L"Update table domains", op::recreateTable(L"domains", true)},
        Block{L"Update table smb_roles", op::recreateTable(L"smb_roles", true)},
    };
    runBlocks("UpdateDatabaseOver_11_1_12", blocks);
}
