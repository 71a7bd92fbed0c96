/*
 * Installs two services for every domain subscription, moves ZUQ and Billing settings from the
 * admin's cl_param rows into ServiceNodeConfiguration, and updates several tables for 11.6.0.
 * installServiceForDomainSubscriptions and moveClientParamToServiceNodeConfiguration each open
 * their own database and do their work in one transaction. Each checks the management node id, and
 * the move also checks the admin id, before those ids go into SQL. The two move helpers call
 * moveClientParamToServiceNodeConfiguration once per setting name. The service blocks come before
 * the table updates in the step.
 */
#include "platform/uuid.h"
#include "runtime/text.h"
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/row_id.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/machinery/transaction.h"
#include "schemalift/steps/steps_11_5_to_11_6.h"

namespace {

// The 36-character text of a new random UUID.
std::wstring newReference() {
    UUID uuid{};
    // UuidCreate fills the zeroed UUID; any braces around its text form are trimmed.
    UuidCreate(&uuid);
    return trim(VGUID::toString(uuid), L"{}");
}

void moveZuqConfiguration() {
    for (const wchar_t* name :
         {L"zuq-api-url", L"zuq-api-login", L"zuq-api-password", L"zuq-ui-dispatcher-url"})
        moveClientParamToServiceNodeConfiguration(name, L"ZUQ");
}

void moveBillingConfiguration() {
    for (const wchar_t* name : {L"yit-url", L"integration-api-version", L"yit-remote"})
        moveClientParamToServiceNodeConfiguration(name, L"Billing");
}

} // namespace

void installServiceForDomainSubscriptions(const std::wstring& name) {
    const char* const function = "installServiceForDomainSubscriptions";
    KDXDatabase db(true);
    runInTransaction(db, [&] {
        const std::wstring nodeId = db.getManagementNodeId();
        requireDecimalId(nodeId, L"management node", function);
        // The name is escaped once and used in the lookup, in the insert and in neither more raw.
        const std::wstring quotedName = db.escape(name);
        {
            VRecordSet installed = db.queryFormat(L"SELECT id AS installationId FROM "
                                                  L"ServiceInstallations WHERE name = '%s' AND "
                                                  L"serviceNodeId = %s",
                                                  quotedName.c_str(), nodeId.c_str());
            // When the node already has the installation, returns without touching any
            // subscription, so a second run adds nothing.
            if (installed.next())
                return;
        }
        db.executeFormat(L"INSERT INTO ServiceInstallations (name, status, serviceNodeId) values "
                         L"('%s', 1, %s)",
                         quotedName.c_str(), nodeId.c_str());
        // The id of the installation just inserted. The query below uses it to find the domain
        // subscriptions that have no instance of it.
        const std::wstring installationId = std::to_wstring(db.provider()->lastInsertId());
        VRecordSet subscriptions = db.queryFormat(
            L"SELECT s.id AS subscriptionId FROM Subscriptions AS s LEFT JOIN ServiceInstances AS "
            L"instance ON instance.servicePackageId = s.id AND instance.serviceInstallationId = "
            L"%s WHERE s.object_type = 'domain' AND instance.id IS NULL",
            installationId.c_str());
        forEachRowId(db, subscriptions, L"subscriptionId", L"the subscription gets no " + name,
                     function, [&](const std::wstring& subscriptionId) {
                         // Each instance gets a fresh reference, status 1 and enabled 1.
                         db.executeFormat(L"INSERT INTO ServiceInstances (serviceInstallationId, "
                                          L"servicePackageId, status, enabled, reference) values "
                                          L"(%s, %s, 1, 1, '%s')",
                                          installationId.c_str(), subscriptionId.c_str(),
                                          newReference().c_str());
                     });
    });
}

void moveClientParamToServiceNodeConfiguration(std::wstring name, std::wstring section) {
    const char* const function = "moveClientParamToServiceNodeConfiguration";
    KDXDatabase db(true);
    runInTransaction(db, [&] {
        const std::wstring nodeId = db.getManagementNodeId();
        const std::wstring adminId = db.getAdminClientId();
        requireDecimalId(nodeId, L"management node", function);
        requireDecimalId(adminId, L"admin client", function);
        const std::wstring quotedName = db.escape(name);
        const std::wstring quotedSection = db.escape(section);
        bool configured = false;
        {
            VRecordSet found =
                db.queryFormat(L"SELECT name FROM ServiceNodeConfiguration WHERE "
                               L"serviceNodeId = %s AND section = '%s' AND name = "
                               L"'%s'",
                               nodeId.c_str(), quotedSection.c_str(), quotedName.c_str());
            configured = found.next();
        }
        // An existing node setting is kept as it is. Otherwise the admin's val is copied by INSERT
        // ... SELECT, which adds no row when the admin has no such param.
        if (!configured) {
            db.executeFormat(L"DELETE FROM ServiceNodeConfiguration WHERE serviceNodeId = %s AND "
                             L"section = '%s' AND name = '%s'",
                             nodeId.c_str(), quotedSection.c_str(), quotedName.c_str());
            db.executeFormat(L"INSERT INTO ServiceNodeConfiguration (serviceNodeId, section, "
                             L"name, value) SELECT %s, '%s', '%s', val FROM cl_param WHERE cl_id "
                             L"= %s AND param ='%s'",
                             nodeId.c_str(), quotedSection.c_str(), quotedName.c_str(),
                             adminId.c_str(), quotedName.c_str());
        }
        // The admin's param is removed whether or not it was copied, so afterwards the setting
        // exists only in ServiceNodeConfiguration.
        db.executeFormat(L"DELETE FROM cl_param WHERE cl_id = %s AND param = '%s'", adminId.c_str(),
                         quotedName.c_str());
    });
}

void UpdateDatabaseOver_11_6_0() {
    currentSchemaFile = L"kdxdb_11_6_0.xml";
    const Block blocks[] = {
        Block{L"service TovixDns installed and assigned with all domain-specific subscriptions",
              op::call([] { installServiceForDomainSubscriptions(L"TovixDns"); })},
        Block{L"service TovixFileSystem installed and assigned with all domain-specific "
              L"subscriptions",
              op::call([] { installServiceForDomainSubscriptions(L"TovixFileSystem"); })},
        Block{L"Update table dns_recs", op::recreateTable(L"dns_recs", true)},
        Block{L"Update table Subscriptions", op::recreateTable(L"Subscriptions", true)},
        Block{L"Update table dns_zone", op::recreateTable(L"dns_zone", true)},
        Block{L"Create table WhpSessions", op::recreateTable(L"WhpSessions", false)},
        Block{L"Move ZUQ configuration from cl_param to ServiceNodeConfiguration table",
              op::call(moveZuqConfiguration)},
        Block{L"Move Billing configuration from cl_param to ServiceNodeConfiguration table",
              op::call(moveBillingConfiguration)},
        Block{L"Update table IisAppPools", op::recreateTable(L"IisAppPools", true)},
    };
    runBlocks("UpdateDatabaseOver_11_6_0", blocks);
}
