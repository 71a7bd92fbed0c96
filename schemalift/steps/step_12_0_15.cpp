/*
 * Re-creates 29 tables from the kdxdb_12_0_11.xml schema, but only on a database whose provider
 * reports "MSSQL". Any other provider leaves the step after the schema file is set and before any
 * block is built. Every table is passed the flag true, as the tables labelled "Update" in the
 * other steps are.
 */
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/steps/steps_12_0.h"

namespace {

// Only a database kept on SQL Server needs these tables re-created. The provider is built
// without connecting; a provider that cannot be built leaves the step.
bool keptOnSqlServer() {
    KDXDatabase db(false);
    // The comparison is exact, so a provider name in another case or spelling counts as not SQL
    // Server.
    return db.database.providerName() == L"MSSQL";
}

} // namespace

void UpdateDatabaseOver_12_0_15() {
    // The 12.0.11 schema file, not one of 12.0.15, is the source of these definitions. It stays
    // set even when the check below returns.
    currentSchemaFile = L"kdxdb_12_0_11.xml";
    // Returning here skips runBlocks, so on other providers none of the tables below is touched.
    if (!keptOnSqlServer())
        return;
    // One block per table, each label naming the table it rebuilds. WordpressInstanceProperties,
    // which step 12.0.11 makes, is rebuilt here too.
    const Block blocks[] = {
        Block{L"Update table certificates", op::recreateTable(L"certificates", true)},
        Block{L"Update table longtasks", op::recreateTable(L"longtasks", true)},
        Block{L"Update table longtaskparams", op::recreateTable(L"longtaskparams", true)},
        Block{L"Update table bigparameters", op::recreateTable(L"bigparameters", true)},
        Block{L"Update table TovixStats", op::recreateTable(L"TovixStats", true)},
        Block{L"Update table WordpressInstanceProperties",
              op::recreateTable(L"WordpressInstanceProperties", true)},
        Block{L"Update table mail_resp", op::recreateTable(L"mail_resp", true)},
        Block{L"Update table SessionContexts", op::recreateTable(L"SessionContexts", true)},
        Block{L"Update table APSLicenses", op::recreateTable(L"APSLicenses", true)},
        Block{L"Update table anon_ftp", op::recreateTable(L"anon_ftp", true)},
        Block{L"Update table custom_buttons", op::recreateTable(L"custom_buttons", true)},
        Block{L"Update table dsn", op::recreateTable(L"dsn", true)},
        Block{L"Update table event_handlers", op::recreateTable(L"event_handlers", true)},
        Block{L"Update table hosting", op::recreateTable(L"hosting", true)},
        Block{L"Update table mailer_queries", op::recreateTable(L"mailer_queries", true)},
        Block{L"Update table massmail_templates", op::recreateTable(L"massmail_templates", true)},
        Block{L"Update table notes", op::recreateTable(L"notes", true)},
        Block{L"Update table ServiceNodeCache", op::recreateTable(L"ServiceNodeCache", true)},
        Block{L"Update table ServiceNodeEnvironment",
              op::recreateTable(L"ServiceNodeEnvironment", true)},
        Block{L"Update table ServiceNodeConfiguration",
              op::recreateTable(L"ServiceNodeConfiguration", true)},
        Block{L"Update table ServiceNodes", op::recreateTable(L"ServiceNodes", true)},
        Block{L"Update table ServiceInstallationProperties",
              op::recreateTable(L"ServiceInstallationProperties", true)},
        Block{L"Update table PlanServiceProperties",
              op::recreateTable(L"PlanServiceProperties", true)},
        Block{L"Update table ServiceInstanceProperties",
              op::recreateTable(L"ServiceInstanceProperties", true)},
        Block{L"Update table BackendCache", op::recreateTable(L"BackendCache", true)},
        Block{L"Update table smb_users", op::recreateTable(L"smb_users", true)},
        Block{L"Update table smb_apsInstanceErrors",
              op::recreateTable(L"smb_apsInstanceErrors", true)},
        Block{L"Update table smb_settings", op::recreateTable(L"smb_settings", true)},
        Block{L"Update table WebServerSettingsParameters",
              op::recreateTable(L"WebServerSettingsParameters", true)},
    };
    runBlocks("UpdateDatabaseOver_12_0_15", blocks);
}
