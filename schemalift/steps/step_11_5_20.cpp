/*
 * Creates twelve tables for web server settings, service installations, plan services and service
 * instances, with currentSchemaFile set to the 11.5.20 file first. Every block passes false to
 * recreateTable, where the steps that update existing tables pass true. The blocks are handed to
 * runBlocks in the listed order under the step's name.
 */
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/steps/steps_11_5_to_11_6.h"

void UpdateDatabaseOver_11_5_20() {
    currentSchemaFile = L"kdxdb_11_5_20.xml";
    // Keep a new table's block in this array. Its order here is the order that runBlocks receives.
    const Block blocks[] = {
        Block{L"Create table WebServerSettings", op::recreateTable(L"WebServerSettings", false)},
        Block{L"Create table WebServerSettingsParameters",
              op::recreateTable(L"WebServerSettingsParameters", false)},
        Block{L"Create table ServiceInstallations",
              op::recreateTable(L"ServiceInstallations", false)},
        Block{L"Create table ServiceInstallationProperties",
              op::recreateTable(L"ServiceInstallationProperties", false)},
        Block{L"Create table PlanServiceInstallations",
              op::recreateTable(L"PlanServiceInstallations", false)},
        Block{L"Create table PlanServiceProperties",
              op::recreateTable(L"PlanServiceProperties", false)},
        Block{L"Create table ServiceInstanceProperties",
              op::recreateTable(L"ServiceInstanceProperties", false)},
        Block{L"Create table ServiceInstanceResources",
              op::recreateTable(L"ServiceInstanceResources", false)},
        Block{L"Create table ServiceLimits", op::recreateTable(L"ServiceLimits", false)},
        Block{L"Create table ServicePermissions", op::recreateTable(L"ServicePermissions", false)},
        Block{L"Create table ServiceInstances", op::recreateTable(L"ServiceInstances", false)},
        Block{L"Create table ServiceInstanceDepends",
              op::recreateTable(L"ServiceInstanceDepends", false)},
    };
    runBlocks("UpdateDatabaseOver_11_5_20", blocks);
}
