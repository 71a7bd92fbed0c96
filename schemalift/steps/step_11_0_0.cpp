/*
 * Runs the 11.0.0 database step as named blocks, in order, through runBlocks. It switches PHP 5.3
 * hosting and plans that use ISAPI to FastCGI, recreates three tables, and deletes the
 * subscriptions of domains that sit under a webspace. RemoveNonWebspaceSubscriptions is also
 * reachable on its own and opens its own database connection.
 */
#include "schemalift/steps/steps_11_0.h"

#include "database/mysql_provider.h"
#include "runtime/format.h"
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/guarded_block.h"
#include "schemalift/machinery/row_id.h"
#include "schemalift/machinery/schema_file.h"

namespace {

// Plans that run PHP 5.3 through ISAPI move to FastCGI.
void moveIsapiPlansToFastCgi(KDXDatabase& db) {
    // The self-join pairs a plan's handler element with its version element. Only a plan with both
    // 'isapi' and '5.3' is selected, and only its handler row is changed.
    VRecordSet plans = db.query(
        L"SELECT p1.tmpl_id FROM TmplData p1 JOIN TmplData p2 ON p1.tmpl_id = p2.tmpl_id AND "
        L"p1.element = 'php_handler_type' AND p2.element = 'php_version' WHERE p1.value = "
        L"'isapi' AND p2.value = '5.3'");
    // Each plan id goes through forEachRowId. An id it refuses is passed over with the given
    // reason, and its plan keeps ISAPI.
    forEachRowId(db, plans, L"tmpl_id", L"the plan keeps its PHP handler",
                 "UpdateDatabaseOver_11_0_0", [&](const std::wstring& planId) {
                     db.executeFormat(L"UPDATE `TmplData` SET `value` = 'fastcgi' WHERE "
                                      L"`tmpl_id` = %s AND `element` = 'php_handler_type'",
                                      planId.c_str());
                 });
}

} // namespace

void RemoveNonWebspaceSubscriptions() {
    KDXDatabase db(true);
    // Selects every subscription whose domain has a non-zero webspace_id.
    VRecordSet subscriptions =
        db.query(L"SELECT s.id FROM Subscriptions s JOIN domains d ON d.id = s.object_id AND "
                 L"s.object_type = 'domain' WHERE d.webspace_id <> 0");
    while (subscriptions.next()) {
        const std::wstring id = subscriptions.getByIndex(0, L"", true);
        // Each subscription runs in its own guarded block, labelled with its id.
        runGuardedBlock(
            format(L"RemoveNonWebspaceSubscriptions(%s)", id.c_str()),
            "RemoveNonWebspaceSubscriptions", [&] {
                // The id is checked as decimal before it is put unquoted into the three deletes.
                requireDecimalId(id, L"subscription", "RemoveNonWebspaceSubscriptions");
                StatementBatch batch(db.provider()); // the three in one round trip
                // The dependent rows in PlansSubscriptions and SubscriptionProperties are deleted
                // before the subscription itself.
                db.executeFormat(L"DELETE FROM `PlansSubscriptions` WHERE `subscription_id` = %s",
                                 id.c_str());
                db.executeFormat(L"DELETE FROM `SubscriptionProperties` WHERE "
                                 L"`subscription_id` = %s",
                                 id.c_str());
                db.executeFormat(L"DELETE FROM `Subscriptions` WHERE `id` = %s", id.c_str());
                // Nothing is sent until finish, so all three deletes go together.
                batch.finish();
            });
    }
}

void UpdateDatabaseOver_11_0_0() {
    // Set before any block runs, so the recreated tables take their 11.0.0 definitions.
    currentSchemaFile = L"kdxdb_11_0_0.xml";
    const Block blocks[] = {
        Block{L"Update table hosting",
              op::sql(L"UPDATE `hosting` SET `php_handler_type` = 'fastcgi' WHERE `php_version` "
                      L"= '5.3'")},
        Block{L"Update table TmplData", op::call(moveIsapiPlansToFastCgi)},
        Block{L"Update table custom_buttons", op::recreateTable(L"custom_buttons", true)},
        Block{L"Create table Modules", op::recreateTable(L"Modules", false)},
        Block{L"Remove non-webspace subscriptions", op::call(RemoveNonWebspaceSubscriptions)},
        Block{L"Update table sa_conf for SpamAssassin", op::recreateTable(L"sa_conf", true)},
    };
    // Blocks run in array order, so the hosting rows change before the plans.
    runBlocks("UpdateDatabaseOver_11_0_0", blocks);
}
