#include "schemalift/steps/steps_11_0.h"

#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/row_id.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/machinery/transaction.h"

namespace {

// The administrator keeps no `accounts` row: its link is cleared and the row it named deleted,
// both in one transaction, so that a run killed between the two never leaves the row with no
// link to find it by. An account id of 0 (or none) names no row, so nothing is deleted for it.
void detachAdminAccount(KDXDatabase& db) {
    runInTransaction(db, [&] {
        VRecordSet admin =
            db.query(L"SELECT `id`, `account_id` FROM clients WHERE `type` = 'admin'");
        if (!admin.next())
            return;
        const std::wstring id = admin.get(L"id");
        const std::wstring accountId = admin.get(L"account_id");
        if (!acceptRowId(id, L"the administrator keeps its account", "UpdateDatabaseOver_11_0_4"))
            return;
        db.executeFormat(L"UPDATE `clients` SET `account_id` = 0 WHERE `id` = %s", id.c_str());
        if (accountId.empty() || accountId.find_first_not_of(L'0') == std::wstring::npos)
            return;
        if (acceptRowId(accountId, L"the administrator's former account is kept",
                        "UpdateDatabaseOver_11_0_4"))
            db.executeFormat(L"DELETE FROM `accounts` WHERE `id` = %s", accountId.c_str());
    });
}

} // namespace

void UpdateDatabaseOver_11_0_4() {
    currentSchemaFile = L"kdxdb_11_0_4.xml";
    const Block blocks[] = {
        Block{L"Update table accounts", op::recreateTable(L"accounts", true)},
        Block{L"Update table secret_keys", op::recreateTable(L"secret_keys", true)},
        Block{L"Fix admin client account ID", op::call(detachAdminAccount)},
    };
    runBlocks("UpdateDatabaseOver_11_0_4", blocks);
}

void UpdateDatabaseOver_11_0_8() {
    currentSchemaFile = L"kdxdb_11_0_4.xml";
    const Block blocks[] = {
        Block{L"Removed all password entries from log_components",
              op::sql(L"DELETE FROM `log_components` WHERE UPPER(`component`) LIKE '%PASSWORD%'")},
    };
    runBlocks("UpdateDatabaseOver_11_0_8", blocks);
}

void UpdateDatabaseOver_11_0_9() {
    currentSchemaFile = L"kdxdb_11_0_9.xml";
    const Block blocks[] = {
        Block{L"Update table sessions", op::recreateTable(L"sessions", true)},
    };
    runBlocks("UpdateDatabaseOver_11_0_9", blocks);
}
