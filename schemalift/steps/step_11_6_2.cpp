// Steps 11.6.2, 11.6.3 and 11.6.4.
#include "runtime/version_triple.h"
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/steps/steps_11_5_to_11_6.h"
#include "sysint/tovix_srv_client.h"

namespace {

// Dynamic IP security settings exist from IIS 8 on: each hosted domain without them gets them.
void fillDynamicIpSecurity() {
    // The IIS version from getComponentInfo is compared as a three-part version. Below 8.0.0 the
    // function returns before opening the database, so no rows are added.
    if (!(VersionTriple(getComponentInfo(L"iis")) >= VersionTriple(8, 0, 0)))
        return;
    KDXDatabase db(true);
    // The LEFT JOIN with s.dom_id IS NULL inserts only the dom_ids that are missing, with every
    // other column left to its default, so a second run inserts nothing.
    db.execute(L"INSERT INTO DynamicIpSecurity (dom_id) SELECT h.dom_id FROM hosting h LEFT JOIN "
               L"DynamicIpSecurity s ON h.dom_id = s.dom_id WHERE s.dom_id IS NULL");
}

} // namespace

void UpdateDatabaseOver_11_6_2() {
    currentSchemaFile = L"kdxdb_11_6_2.xml";
    const Block blocks[] = {
        Block{L"Create table RestrictedDomains", op::recreateTable(L"RestrictedDomains", false)},
        Block{L"Create table DatabaseUserRemoteAccessRules",
              op::recreateTable(L"DatabaseUserRemoteAccessRules", false)},
    };
    runBlocks("UpdateDatabaseOver_11_6_2", blocks);
}

void UpdateDatabaseOver_11_6_3() {
    currentSchemaFile = L"kdxdb_11_6_3.xml";
    // DynamicIpSecurity is created before the block that fills it. The Urchin block sets webstat
    // to none both in plan data (TmplData) and in Hosting rows.
    const Block blocks[] = {
        Block{L"Update table clients", op::recreateTable(L"clients", true)},
        Block{L"Update table mail", op::recreateTable(L"mail", true)},
        Block{L"Create table DynamicIpSecurity", op::recreateTable(L"DynamicIpSecurity", false)},
        Block{L"Update table DynamicIpSecurity data", op::call(fillDynamicIpSecurity)},
        Block{L"Drop Urchin support from service plans and domains",
              {op::sql(L"UPDATE `TmplData` SET `value` = 'none' WHERE `element` = 'webstat' AND "
                       L"`value` = 'urchin'"),
               op::sql(L"UPDATE `Hosting` SET `webstat` = 'none' WHERE `webstat` = 'urchin'")}},
    };
    runBlocks("UpdateDatabaseOver_11_6_3", blocks);
}

void UpdateDatabaseOver_11_6_4() {
    currentSchemaFile = L"kdxdb_11_6_4.xml";
    const Block blocks[] = {
        Block{L"Update table DatabaseUserRemoteAccessRules",
              op::recreateTable(L"DatabaseUserRemoteAccessRules", true)},
        Block{L"Update table domains", op::recreateTable(L"domains", true)},
        Block{L"Create table LimitsReservation", op::recreateTable(L"LimitsReservation", false)},
    };
    runBlocks("UpdateDatabaseOver_11_6_4", blocks);
}
