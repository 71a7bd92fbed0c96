/*
 * Adds a loopback lock row and an FTP-over-SSL setting, drops two APS import tables, and refreshes
 * smb_apsPackages and domain_aliases for 11.5.21. Each row insert is guarded by a lookup that must
 * find nothing, and each DROP runs only while its table exists.
 */
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/steps/steps_11_5_to_11_6.h"

namespace {

const char kStep[] = "UpdateDatabaseOver_11_5_21";

void addFtpOverSslSetting(KDXDatabase& db) {
    const std::wstring nodeId = db.getManagementNodeId();
    // The management node id goes unquoted into both statements, so it is checked under kStep
    // before either is built.
    requireDecimalId(nodeId, L"management node", kStep);
    // Inserts ftpOverSsl with value custom only when the node has no such row yet. An existing row
    // is kept, whatever its value.
    executeUnlessFound(
        db,
        L"SELECT `serviceNodeId` FROM `ServiceNodeConfiguration` WHERE `serviceNodeId` = " +
            nodeId + L" AND `section` = 'ftpServer' AND `name` = 'ftpOverSsl'",
        L"INSERT INTO `ServiceNodeConfiguration` (`serviceNodeId`, `section`, `name`, `value`) "
        L"VALUES (" +
            nodeId + L", 'ftpServer', 'ftpOverSsl', 'custom')");
}

} // namespace

void UpdateDatabaseOver_11_5_21() {
    currentSchemaFile = L"kdxdb_11_5_21.xml";
    const Block blocks[] = {
        Block{L"Update table smtp_poplocks",
              op::sqlUnlessFound(
                  L"SELECT * FROM `smtp_poplocks` WHERE `ip_address` = '127.0.0.1' AND ip_mask = "
                  L"32 AND `lock_time` IS NULL AND `serviceNodeId` = 1",
                  L"INSERT INTO `smtp_poplocks` (`ip_address`, `ip_mask`, `lock_time`, "
                  L"`serviceNodeId`) VALUES ('127.0.0.1', 32, NULL, 1)")},
        Block{L"Drop table smb_apsImportedSettings",
              op::sqlWhileTableExists(L"smb_apsImportedSettings",
                                      L"DROP TABLE smb_apsImportedSettings")},
        Block{L"Drop table smb_apsImportedResources",
              op::sqlWhileTableExists(L"smb_apsImportedResources",
                                      L"DROP TABLE smb_apsImportedResources")},
        Block{L"Update table smb_apsPackages", op::recreateTable(L"smb_apsPackages", true)},
        Block{L"Update table ServiceNodeConfiguration", op::call(addFtpOverSslSetting)},
        Block{L"Update table domain_aliases", op::recreateTable(L"domain_aliases", true)},
    };
    runBlocks(kStep, blocks);
}
