/*
 * Moves the database to 12.0.8 by making seven tables from the kdxdb_12_0_8.xml schema: statistics
 * and peak tables of outgoing messages at the Domain, Mail and Subscription levels, and sessions.
 * Every one is labelled "Create" and passed the flag false, each in its own block.
 */
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/steps/steps_12_0.h"

void UpdateDatabaseOver_12_0_8() {
    currentSchemaFile = L"kdxdb_12_0_8.xml";
    const Block blocks[] = {
        Block{L"Create table DomainOutgoingMessagesStats",
              op::recreateTable(L"DomainOutgoingMessagesStats", false)},
        Block{L"Create table MailOutgoingMessagesStats",
              op::recreateTable(L"MailOutgoingMessagesStats", false)},
        Block{L"Create table SubscriptionOutgoingMessagesStats",
              op::recreateTable(L"SubscriptionOutgoingMessagesStats", false)},
        Block{L"Create table DomainOutgoingMessagesPeaks",
              op::recreateTable(L"DomainOutgoingMessagesPeaks", false)},
        Block{L"Create table MailOutgoingMessagesPeaks",
              op::recreateTable(L"MailOutgoingMessagesPeaks", false)},
        Block{L"Create table SubscriptionOutgoingMessagesPeaks",
              op::recreateTable(L"SubscriptionOutgoingMessagesPeaks", false)},
        Block{L"Create table sessions", op::recreateTable(L"sessions", false)},
    };
    runBlocks("UpdateDatabaseOver_12_0_8", blocks);
}
