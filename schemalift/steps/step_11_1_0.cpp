// 11.1.0: service nodes get an address and a description, the mail server settings move to a
// per-node table, shared SSL goes per client, and the IIS application pools are made.
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/steps/filled_table.h"
#include "schemalift/steps/iis_app_pools_converter.h"
#include "schemalift/steps/shared_ssl_export_processor_11_0.h"
#include "schemalift/steps/steps_11_1.h"

namespace {

// ServiceNodes: remoteIpAddress becomes ipAddress ("local" for a node without one), name
// becomes description, transport goes.
class ExportProcessorServiceNodes11_1_0 : public ExportProcessor {
public:
    // Fields are renamed or dropped one by one. Every other field goes to the base conversion
    // unchanged.
    void processField(XmlDocument& result, XmlElement sourceRow, XmlElement sourceField,
                      XmlElement newRow, const std::wstring& name, const std::wstring& value,
                      bool isNull) override {
        if (name == L"remoteIpAddress")
            appendFieldElement(result, newRow, L"ipAddress",
                               isNull || value.empty() ? L"local" : value, false);
        else if (name == L"name")
            appendFieldElement(result, newRow, L"description", value, isNull);
        else if (name != L"transport")
            ExportProcessor::processField(result, sourceRow, sourceField, newRow, name, value,
                                          isNull);
    }
};

void moveMailServerPropertiesFromMisc(KDXDatabase& db) {
    // Only the listed settings move, and all of them go to service node 1.
    VRecordSet settings = db.query(
        L"SELECT `param`, `val` FROM `misc` WHERE `param` IN ('spf_enabled', 'spf_behavior', "
        L"'spf_guess', 'spf_rules', 'spf_exp', 'disable_pop_auth', 'disable_smtp_auth', "
        L"'message_submission', 'message_submission_ip', 'poplock_time', 'rbl', 'rbl_server', "
        L"'spf_rule', 'relay', 'domain_keys_sign', 'domain_keys_verify', 'ml_size')");
    while (settings.next()) {
        // Name and value are escaped once and reused in all three statements.
        const std::wstring name = db.escape(settings.get(0));
        const std::wstring value = db.escape(settings.get(1));
        // The delete before the insert replaces a value already there, so running again leaves one
        // row per name.
        db.executeFormat(
            L"DELETE FROM `MailServerProperties` WHERE `name`='%s' AND `serviceNodeId`=1",
            name.c_str());
        db.executeFormat(L"INSERT INTO `MailServerProperties` (`serviceNodeId`, `name`, `value`) "
                         L"VALUES (1, '%s', '%s')",
                         name.c_str(), value.c_str());
        // The misc row goes only after the new row is written.
        db.executeFormat(L"DELETE FROM `misc` WHERE `param`='%s'", name.c_str());
    }
}

void extendOpenBasedir(KDXDatabase& db) {
    const std::wstring oldValue = db.escape(L"{DOCROOT}\\");
    const std::wstring newValue = db.escape(L"{DOCROOT}\\;{TMP}\\");
    db.executeFormat(L"UPDATE `PhpSettingsParameters` SET `value` = '%s' WHERE `name` = "
                     L"'open_basedir' AND `value` = '%s'",
                     newValue.c_str(), oldValue.c_str());
}

void convertSharedSsl() {
    // The constructor already writes SharedSslDomains rows, so this must run after that table is
    // created.
    SharedSslExportProcessor11_0 processor;
    convertTable(L"shared_ssl_links", processor);
}

void updateIisAppPools() {
    IisAppPoolsConverter converter;
    converter.convert();
}

// Passed to runBlocks as this step's name.
const char kStep[] = "UpdateDatabaseOver_11_1_0";

// The step in the names of the marks it leaves in misc.
const wchar_t kTag[] = L"11_1_0";

} // namespace

void UpdateDatabaseOver_11_1_0() {
    currentSchemaFile = L"kdxdb_11_1_0.xml";
    // Order matters here. Each table is created before the block that fills it:
    // MailServerProperties before the move, SharedSslDomains before the shared SSL conversion, and
    // the three IIS pool tables before the pool update.
    const Block blocks[] = {
        Block{L"Update table ServiceNodes",
              op::convertTable<ExportProcessorServiceNodes11_1_0>(L"ServiceNodes")},
        Block{L"Create table MailServerProperties",
              op::createFilledTable(kTag, L"MailServerProperties")},
        Block{L"Move mail server properties from misc to MailServerProperties table",
              op::call(moveMailServerPropertiesFromMisc)},
        Block{L"Create table SharedSslDomains", op::recreateTable(L"SharedSslDomains", false)},
        Block{L"Convert Shared SSL", op::call(convertSharedSsl)},
        Block{L"Create table IisAppPoolsPolicy", op::createFilledTable(kTag, L"IisAppPoolsPolicy")},
        Block{L"Create table IisAppPools", op::createFilledTable(kTag, L"IisAppPools")},
        Block{L"Create table IisAppPoolDomains", op::createFilledTable(kTag, L"IisAppPoolDomains")},
        Block{L"Update IIS application pools", op::call(updateIisAppPools)},
        Block{L"Update table mail", op::recreateTable(L"mail", true)},
        Block{L"Update table hosting",
              op::convertTable<ExportProcessorRecreateTableWithIgnoreColumn>(L"hosting",
                                                                             L"server_id")},
        Block{L"Update table dsn", op::recreateTable(L"dsn", true)},
        Block{L"Update table hotlink_prot",
              op::convertTable<ExportProcessorRecreateTableWithIgnoreColumn>(L"hotlink_prot",
                                                                             L"subdom_id")},
        Block{L"Update table hotlink_friends",
              op::convertTable<ExportProcessorRecreateTableWithIgnoreColumn>(L"hotlink_friends",
                                                                             L"subdom_id")},
        Block{L"Update table ServiceNodeProperties",
              op::sql(L"DELETE FROM `ServiceNodeProperties` WHERE `serviceNodeId` = 1 AND `name` "
                      L"= 'server.configuration.synced'")},
        Block{L"Update table PhpSettingsParameters", op::call(extendOpenBasedir)},
        Block{L"Update table web_users", op::recreateTable(L"web_users", true)},
        Block{L"Update table domain_aliases", op::recreateTable(L"domain_aliases", true)},
        Block{L"Update table badmailfrom", op::recreateTable(L"badmailfrom", true)},
        Block{L"Update table smtp_poplocks", op::recreateTable(L"smtp_poplocks", true)},
    };
    runBlocks(kStep, blocks);
}
