/*
 * Moves the database to 12.1.4 by adding the managedPipelineMode column to IisAppPools only when
 * the server does not report it, so the step can run again on a table that already has the column.
 */
#include "schemalift/machinery/block_operations.h"
#include "schemalift/steps/steps_12_1_0_to_12_1_5.h"

namespace {

void addManagedPipelineMode(KDXDatabase& db) {
    bool present;
    {
        // Kept in its own scope so the record set is destroyed before the ALTER runs on the same
        // connection.
        VRecordSet column =
            db.query(L"SHOW COLUMNS FROM `IisAppPools` WHERE Field = 'managedPipelineMode'");
        present = column.next();
    }
    // Rows already in the table take the default 'Integrated'.
    if (!present)
        db.execute(L"ALTER TABLE `IisAppPools` ADD COLUMN `managedPipelineMode` "
                   L"ENUM('Classic','Integrated') NOT NULL DEFAULT 'Integrated'");
}

} // namespace

// No step connection: the block opens its own, without reconnecting.
void UpdateDatabaseOver_12_1_4() {
    const Block blocks[] = {
        Block{L"Update table IisAppPools", op::call(addManagedPipelineMode)},
    };
    runBlocks("UpdateDatabaseOver_12_1_4", blocks);
}
