/*
 * The block's label and place name the backup in the Error that a failure logs.
 */
#include "schemalift/settings_backup.h"

#include "schemalift/machinery/guarded_block.h"
#include "sysint/tovix_util.h"

void backupSettings() {
    runGuardedBlock(L"Backup Tovix settings", "schemalift::go", [] {
        execTovixUtil(L"cfgkeeper.exe", L"--settings-backup", nullptr, true, nullptr);
    });
}
