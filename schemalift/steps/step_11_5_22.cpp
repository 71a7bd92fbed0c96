// Steps 11.5.22 and 11.5.23 share their schema file.
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/row_id.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/steps/steps_11_5_to_11_6.h"

namespace {

// Runs insertFormat with the id of every row of the query (its one column, named column).
void insertPerRow(KDXDatabase& db, const wchar_t* query, const wchar_t* column,
                  const wchar_t* insertFormat, const wchar_t* skipped, const char* step) {
    // The query must name its id column as column. Each id that forEachRowId passes on fills the
    // single %s of insertFormat. skipped and step go to forEachRowId as the text for a row it does
    // not handle.
    VRecordSet rows = db.query(query);
    forEachRowId(db, rows, column, skipped, step,
                 [&](const std::wstring& id) { db.executeFormat(insertFormat, id.c_str()); });
}

} // namespace

void UpdateDatabaseOver_11_5_22() {
    // The step name is a local captured by value in the lambdas, since this file holds two steps.
    const char* const step = "UpdateDatabaseOver_11_5_22";
    currentSchemaFile = L"kdxdb_11_5_22.xml";
    const Block blocks[] = {
        Block{L"Create table apsInstancesParameters",
              op::recreateTable(L"apsInstancesParameters", false)},
        Block{L"Update table cl_param", op::call([step](KDXDatabase& db) {
                  // The LEFT JOIN with clp.cl_id IS NULL picks each client that owns a domain
                  // subscription with an APS context but has no notification param yet. DISTINCT
                  // gives a client with several such subscriptions one insert.
                  insertPerRow(
                      db,
                      L"SELECT DISTINCT d.cl_id AS clientId FROM Subscriptions AS s INNER JOIN "
                      L"apsContexts AS a ON (s.id = a.subscriptionId) INNER JOIN domains AS d ON "
                      L"(s.object_type = 'domain' AND s.object_id = d.id) LEFT JOIN cl_param AS "
                      L"clp ON (d.cl_id = clp.cl_id AND clp.param = "
                      L"'show_force_update_applications_notification') WHERE clp.cl_id IS NULL",
                      L"clientId",
                      L"INSERT INTO cl_param (cl_id, param, val) VALUES (%s, "
                      L"'show_force_update_applications_notification', 'true')",
                      L"the customer gets no notification of application updates", step);
              })},
        Block{L"Update table ip_addresses", op::recreateTable(L"ip_addresses", true)},
    };
    runBlocks(step, blocks);
}

void UpdateDatabaseOver_11_5_23() {
    const char* const step = "UpdateDatabaseOver_11_5_23";
    currentSchemaFile = L"kdxdb_11_5_22.xml";
    const Block blocks[] = {
        // An owner whose row holds NULL gets the value in it; one without a row gets a row.
        Block{L"property unpaid_website_status added to plans",
              {op::sql(L"UPDATE TmplData SET value = 'disabled' WHERE element = "
                       L"'unpaid_website_status' AND value IS NULL AND tmpl_id IN (SELECT id FROM "
                       L"Templates WHERE type='domain')"),
               op::call([step](KDXDatabase& db) {
                   // Paired with the UPDATE before it: a domain plan holding NULL becomes disabled
                   // there, a plan holding enabled keeps enabled, and a plan with no row at all
                   // gets a disabled row here.
                   insertPerRow(db,
                                L"SELECT t.id AS planId FROM Templates AS t LEFT JOIN TmplData AS "
                                L"td ON (t.id = td.tmpl_id AND td.element = "
                                L"'unpaid_website_status') WHERE t.type='domain' AND td.tmpl_id IS "
                                L"NULL",
                                L"planId",
                                L"INSERT INTO TmplData (tmpl_id, element, value) VALUES (%s, "
                                L"'unpaid_website_status', 'disabled')",
                                L"the plan gets no unpaid_website_status", step);
               })}},
        Block{L"property unpaid_website_status added to subscriptions",
              {op::sql(L"UPDATE SubscriptionProperties SET value = 'disabled' WHERE name = "
                       L"'unpaid_website_status' AND value IS NULL AND subscription_id IN (SELECT "
                       L"id FROM Subscriptions WHERE object_type='domain')"),
               op::call([step](KDXDatabase& db) {
                   // Same pairing as for plans, keyed by subscription_id and name. Both statements
                   // touch only subscriptions whose object_type is domain.
                   insertPerRow(
                       db,
                       L"SELECT s.id AS subscriptionId FROM Subscriptions AS s LEFT JOIN "
                       L"SubscriptionProperties AS sp ON (s.id = sp.subscription_id AND sp.name = "
                       L"'unpaid_website_status') WHERE s.object_type='domain' AND "
                       L"sp.subscription_id IS NULL",
                       L"subscriptionId",
                       L"INSERT INTO SubscriptionProperties (subscription_id, name, value) VALUES "
                       L"(%s, 'unpaid_website_status', 'disabled')",
                       L"the subscription gets no unpaid_website_status", step);
               })}},
    };
    runBlocks(step, blocks);
}
