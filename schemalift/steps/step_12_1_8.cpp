// 12.1.8: the storefront flag of APS packages dropped where it still stands, and the
// request-tracing tables re-created from the 12.1.8 schema (with the file's rows only).
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/steps/steps_12_1_6_to_9.h"

namespace {

void dropStorefrontFlag(KDXDatabase& db) {
    bool present;
    {
        VRecordSet column = db.query(L"SHOW COLUMNS FROM `smb_apsPackages` WHERE Field = "
                                     L"'isNonStorefrontCommercial'");
        present = column.next();
    }
    if (present)
        db.execute(L"ALTER TABLE `smb_apsPackages` DROP COLUMN `isNonStorefrontCommercial`");
}

} // namespace

void UpdateDatabaseOver_12_1_8() {
    currentSchemaFile = L"kdxdb_12_1_8.xml";
    const Block blocks[] = {
        Block{L"Update table smb_apsPackages", op::call(dropStorefrontFlag)},
    };
    runBlocks("UpdateDatabaseOver_12_1_8", blocks);
    recreateTables({L"TraceFailedRequestsRules", L"TraceFailedRequestsProviders",
                    L"TraceFailedRequestsProviderAreas"});
}
