/*
 * Sets up outgoing mail limits for 12.0.10. Each of three limits gets the value default for domain
 * plans and subscriptions, node 1's mail server gets five settings, and mail and domain properties
 * get a default outgoing_messages_limit. New tables are then created and WhpSessions is dropped.
 * The put helpers are called directly, outside runBlocks, before and between the two block arrays,
 * so the statement order of this function fixes when they run.
 */
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/default_values.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/steps/steps_12_0.h"

void UpdateDatabaseOver_12_0_10() {
    currentSchemaFile = L"kdxdb_12_0_10.xml";

    for (const wchar_t* limit : {L"outgoing_messages_mbox_limit", L"outgoing_messages_domain_limit",
                                 L"outgoing_messages_subscription_limit"}) {
        // Both calls take the literal default as the value and domain as the third argument.
        putDefaultValueForPlanProperty(limit, L"default", L"domain");
        putDefaultValueForSubscriptionProperty(limit, L"default", L"domain");
    }

    // Each replaceRow deletes node 1's row of that name before inserting, so the listed value
    // replaces any earlier one. PT1H and P1W are ISO 8601 durations of one hour and one week; the
    // mailbox, domain and subscription limits are 10, 50 and 100.
    const Block mailServerSettings[] = {
        Block{L"Update table ServiceNodeConfiguration",
              {op::replaceRow(L"DELETE FROM `ServiceNodeConfiguration` WHERE `serviceNodeId` = 1 "
                              L"AND `section` = 'mailServer' AND `name` = "
                              L"'outgoing_messages_notification_period'",
                              L"INSERT INTO `ServiceNodeConfiguration` (`serviceNodeId`, "
                              L"`section`, `name`, `value`) VALUES (1, 'mailServer', "
                              L"'outgoing_messages_notification_period', 'PT1H')"),
               op::replaceRow(L"DELETE FROM `ServiceNodeConfiguration` WHERE `serviceNodeId` = 1 "
                              L"AND `section` = 'mailServer' AND `name` = "
                              L"'outgoing_messages_report_period'",
                              L"INSERT INTO `ServiceNodeConfiguration` (`serviceNodeId`, "
                              L"`section`, `name`, `value`) VALUES (1, 'mailServer', "
                              L"'outgoing_messages_report_period', 'P1W')"),
               op::replaceRow(L"DELETE FROM `ServiceNodeConfiguration` WHERE `serviceNodeId` = 1 "
                              L"AND `section` = 'mailServer' AND `name` = "
                              L"'outgoing_messages_mbox_limit'",
                              L"INSERT INTO `ServiceNodeConfiguration` (`serviceNodeId`, "
                              L"`section`, `name`, `value`) VALUES (1, 'mailServer', "
                              L"'outgoing_messages_mbox_limit', '10')"),
               op::replaceRow(L"DELETE FROM `ServiceNodeConfiguration` WHERE `serviceNodeId` = 1 "
                              L"AND `section` = 'mailServer' AND `name` = "
                              L"'outgoing_messages_domain_limit'",
                              L"INSERT INTO `ServiceNodeConfiguration` (`serviceNodeId`, "
                              L"`section`, `name`, `value`) VALUES (1, 'mailServer', "
                              L"'outgoing_messages_domain_limit', '50')"),
               op::replaceRow(L"DELETE FROM `ServiceNodeConfiguration` WHERE `serviceNodeId` = 1 "
                              L"AND `section` = 'mailServer' AND `name` = "
                              L"'outgoing_messages_subscription_limit'",
                              L"INSERT INTO `ServiceNodeConfiguration` (`serviceNodeId`, "
                              L"`section`, `name`, `value`) VALUES (1, 'mailServer', "
                              L"'outgoing_messages_subscription_limit', '100')")}},
    };
    // Both runBlocks calls in this step pass the same step name.
    runBlocks("UpdateDatabaseOver_12_0_10", mailServerSettings);

    // These defaults go in after the node settings block has run and before the table blocks.
    putDefaultValueForMailProperty(L"outgoing_messages_limit", L"default");
    putDefaultValueForDomainProperty(L"outgoing_messages_limit", L"default");

    // sessions and SessionContexts are rebuilt with false, like the new tables. WhpSessions,
    // created in 11.6.0, is dropped only while it exists.
    const Block tables[] = {
        Block{L"Create table WordpressInstances", op::recreateTable(L"WordpressInstances", false)},
        Block{L"Create table TovixStats", op::recreateTable(L"TovixStats", false)},
        Block{L"Recreate table sessions", op::recreateTable(L"sessions", false)},
        Block{L"Recreate table SessionContexts", op::recreateTable(L"SessionContexts", false)},
        Block{L"Drop deprecated table WhpSessions",
              op::sqlWhileTableExists(L"WhpSessions", L"DROP TABLE WhpSessions")},
    };
    runBlocks("UpdateDatabaseOver_12_0_10", tables);
}
