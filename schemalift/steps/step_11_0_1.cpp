/*
 * Two small steps. 11.0.1 recreates misc with its rows, creates ModuleSettings empty and sets
 * send_tech_announce to "true". 11.0.2 adds the patch_available and patch_installed actions, both
 * enabled.
 */
#include "schemalift/steps/steps_11_0.h"

#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/schema_file.h"

void UpdateDatabaseOver_11_0_1() {
    currentSchemaFile = L"kdxdb_11_0_1.xml";
    const Block blocks[] = {
        Block{L"Update table misc", op::recreateTable(L"misc", true)},
        Block{L"Create table ModuleSettings", op::recreateTable(L"ModuleSettings", false)},
        Block{L"Update send_tech_announce seetting",
              op::call([](KDXDatabase& db) { db.setMiscParam(L"send_tech_announce", L"true"); })},
    };
    runBlocks("UpdateDatabaseOver_11_0_1", blocks);
}

void UpdateDatabaseOver_11_0_2() {
    currentSchemaFile = L"kdxdb_11_0_2.xml";
    const Block blocks[] = {
        Block{L"Upgrade actions",
              {op::addAction(L"patch_available", L"New patch available", L"true"),
               op::addAction(L"patch_installed", L"New patch installed", L"true")}},
    };
    runBlocks("UpdateDatabaseOver_11_0_2", blocks);
}
