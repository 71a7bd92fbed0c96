// 11.1.17: Server Name Indication off for the web server of node 1 on Windows 8 and later.
// 11.1.18: forwarding and domain_aliases take their 11.1.18 definitions with their rows.
#include "runtime/os_version.h"
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/steps/steps_11_1.h"

namespace {

// Returns before opening the database on Windows versions older than 8, so those machines get no
// sniDisabled row at all.
void disableSni() {
    if (!OsVersion::instance().isWindows8OrLater())
        return;
    KDXDatabase db(true);
    // The DELETE goes with the INSERT, so an existing sniDisabled row for node 1 is replaced with
    // true, whatever its value, instead of being doubled.
    db.provider()->replace(
        L"DELETE FROM `ServiceNodeConfiguration` WHERE `serviceNodeId` = 1 AND `section` = "
        L"'webServer' AND `name` = 'sniDisabled'",
        L"INSERT INTO `ServiceNodeConfiguration` (`serviceNodeId`, `section`, `name`, `value`) "
        L"VALUES (1, 'webServer', 'sniDisabled', 'true')");
}

} // namespace

void UpdateDatabaseOver_11_1_17() {
    // 11.1.17 keeps the 11.1.13 schema file; only 11.1.18 sets its own.
    currentSchemaFile = L"kdxdb_11_1_13.xml";
    const Block blocks[] = {
        Block{L"Update table ServiceNodeConfiguration", op::call(disableSni)},
    };
    runBlocks("UpdateDatabaseOver_11_1_17", blocks);
}

void UpdateDatabaseOver_11_1_18() {
    currentSchemaFile = L"kdxdb_11_1_18.xml";
    const Block blocks[] = {
        Block{L"Update table forwarding", op::recreateTable(L"forwarding", true)},
        Block{L"Update table domain_aliases", op::recreateTable(L"domain_aliases", true)},
    };
    runBlocks("UpdateDatabaseOver_11_1_18", blocks);
}
