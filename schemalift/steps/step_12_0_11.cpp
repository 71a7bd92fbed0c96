/*
 * Moves the database to 12.0.11: two tables are rebuilt from the kdxdb_12_0_11.xml schema and one
 * mail-server setting of service node 1 is rewritten. All three are blocks handed together to
 * runBlocks under the step's name.
 */
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/steps/steps_12_0.h"

void UpdateDatabaseOver_12_0_11() {
    currentSchemaFile = L"kdxdb_12_0_11.xml";
    // The delete names the same node, section and name that the insert writes, so one row holding
    // 'false' is left whether or not the setting was there before.
    const Block blocks[] = {
        Block{L"Create table WordpressInstanceProperties",
              op::recreateTable(L"WordpressInstanceProperties", false)},
        Block{L"Update table custom_buttons", op::recreateTable(L"custom_buttons", true)},
        Block{L"Update table ServiceNodeConfiguration",
              op::replaceRow(L"DELETE FROM `ServiceNodeConfiguration` WHERE `serviceNodeId` = 1 "
                             L"AND `section` = 'mailServer' AND `name` = "
                             L"'outgoing_messages_filter_enabled'",
                             L"INSERT INTO `ServiceNodeConfiguration` (`serviceNodeId`, `section`, "
                             L"`name`, `value`) VALUES (1, 'mailServer', "
                             L"'outgoing_messages_filter_enabled', 'false')")},
    };
    runBlocks("UpdateDatabaseOver_12_0_11", blocks);
}
