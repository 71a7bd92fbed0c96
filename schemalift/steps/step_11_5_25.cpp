/*
 * While the hosting table is converted, puts each domain whose maintenance_mode is true and whose
 * status is 0 into a suspended status. It then merges the plan and subscription property
 * unpaidWebsiteStatus into unpaid_website_status. ExportProcessorHosting11_5_25 watches each field
 * and, on a true maintenance_mode, runs suspendForMaintenance in a guarded block. That checks the
 * id and runs suspendInTransaction on the processor's own database_, which reads the domain and
 * its webspace, picks one status bit from the maintenance permission and the owner's parent,
 * writes it and adds two dom_param rows. The hosting field itself still goes to the base handler.
 */
#include "runtime/format.h"
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/guarded_block.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/machinery/transaction.h"
#include "schemalift/steps/steps_11_5_to_11_6.h"

#include <cstdint>
#include <cwchar>

namespace {

const char kStep[] = "UpdateDatabaseOver_11_5_25";

// Status bits of a domain suspended for maintenance.
constexpr std::uint64_t kSuspendedByAdmin = 16;    // the subscription may not manage maintenance
constexpr std::uint64_t kSuspendedByReseller = 32; // the same, for a reseller's customer
constexpr std::uint64_t kSuspendedByOwner = 64;    // the subscriber put the site in maintenance

// A decimal number; any other text is 0.
std::uint64_t parseStatus(const std::wstring& text) {
    // Text that isDecimalId refuses yields 0 without calling wcstoull. A decimal too large for 64
    // bits comes back from wcstoull as ULLONG_MAX.
    if (!isDecimalId(text))
        return 0;
    return std::wcstoull(text.c_str(), nullptr, 10);
}

bool hasRow(KDXDatabase& db, const std::wstring& query) {
    VRecordSet rows = db.query(query);
    // True when the query gives at least one row; no value of the row is read.
    return rows.next();
}

void addTurnOffAction(KDXDatabase& db, const wchar_t* param, const std::wstring& domainId) {
    // Adds the param with val suspend only when the domain has none yet, so an existing value is
    // kept and a second run adds no copy. domainId goes in unquoted, so callers pass an id that
    // has already been checked.
    executeUnlessFound(db,
                       format(L"SELECT `dom_id` FROM `dom_param` WHERE `param` = '%s' AND "
                              L"`dom_id` = %s",
                              param, domainId.c_str()),
                       format(L"INSERT INTO `dom_param` (`dom_id`, `param`, `val`) VALUES (%s, "
                              L"'%s', 'suspend')",
                              domainId.c_str(), param));
}

} // namespace

// database_ is opened once with true, like the KDXDatabase objects of the other steps, and serves
// every suspension this processor makes.
ExportProcessorHosting11_5_25::ExportProcessorHosting11_5_25() : database_(true) {}

void ExportProcessorHosting11_5_25::processField(XmlDocument& result, XmlElement sourceRow,
                                                 XmlElement sourceField, XmlElement newRow,
                                                 const std::wstring& name,
                                                 const std::wstring& value, bool isNull) {
    // Only the exact text true triggers suspension. The field still reaches the base handler
    // below, so the column is written either way.
    if (name == L"maintenance_mode" && value == L"true") {
        // A domain that cannot be suspended is logged; its hosting row is kept all the same.
        const std::wstring domainId = getFieldValue(sourceRow, L"dom_id");
        // domainId comes from the source row's dom_id. For example, id 42 gives the label Suspend
        // domain 42 in maintenance mode.
        runGuardedBlock(format(L"Suspend domain %s in maintenance mode", domainId.c_str()), kStep,
                        [&] { suspendForMaintenance(domainId); });
    }
    ExportProcessor::processField(result, sourceRow, sourceField, newRow, name, value, isNull);
}

// The domain's status and its two turn-off actions change together: a run killed between them
// would find the status changed, leave the domain, and the actions would never come.
void ExportProcessorHosting11_5_25::suspendForMaintenance(const std::wstring& domainId) {
    // The check runs before the transaction opens, so a bad id never starts one.
    requireDecimalId(domainId, L"domain", kStep);
    runInTransaction(database_, [&] { suspendInTransaction(domainId); });
}

void ExportProcessorHosting11_5_25::suspendInTransaction(const std::wstring& domainId) {
    KDXDatabase& db = database_;
    std::wstring webspaceId, clientId, permissionsId;
    std::uint64_t status = 0;
    {
        // Only a domain with status 0 comes back, so a domain already in another status is left
        // alone. Through the LEFT JOIN, a domain without webspace_id acts as its own webspace and
        // uses its own id and permissions_id.
        VRecordSet domain = db.queryFormat(
            L"SELECT `d`.`status` AS `domainStatus`, COALESCE(`w`.`id`, `d`.`id`) AS "
            L"`webspaceId`, `d`.`cl_id` AS `clientId`, COALESCE(`w`.`permissions_id`, "
            L"`d`.`permissions_id`) AS `permissionsId` FROM `domains` AS `d` LEFT JOIN `domains` "
            L"AS `w` ON `w`.`id` = `d`.`webspace_id` WHERE `d`.`id` = %s AND `d`.`status` = 0",
            domainId.c_str());
        if (!domain.next())
            return;
        // The WHERE clause fixes the status at 0, so the status written below is exactly one of
        // the three bits.
        status = parseStatus(domain.get(L"domainStatus"));
        webspaceId = domain.get(L"webspaceId");
        clientId = domain.get(L"clientId");
        permissionsId = domain.get(L"permissionsId");
    }
    // All three ids go unquoted into later SQL, so each is checked before its first use.
    requireDecimalId(webspaceId, L"webspace", kStep);
    requireDecimalId(clientId, L"client", kStep);
    requireDecimalId(permissionsId, L"permissions", kStep);

    // Maintenance is forbidden when the matching Permissions row has manage_website_maintenance
    // set to false. The subscription's own permissionsId property is used first, and the
    // webspace's permissions_id is used when the property is missing.
    const bool maintenanceForbidden = hasRow(
        db, format(L"SELECT `p`.`value` FROM `Subscriptions` AS  `s` LEFT JOIN "
                   L"`SubscriptionProperties` AS `sp` ON `sp`.`subscription_id` = `s`.`id` AND "
                   L"`sp`.`name` = 'permissionsId' INNER JOIN `Permissions` AS `p` ON `p`.`id` = "
                   L"COALESCE(`sp`.`value`, %s) AND `p`.`permission` = "
                   L"'manage_website_maintenance' AND `p`.`value` = 'false' WHERE "
                   L"`s`.`object_id` = %s AND `s`.`object_type` = 'domain'",
                   permissionsId.c_str(), webspaceId.c_str()));
    // Example: allowed maintenance gives status 64; forbidden under a reseller parent gives 32;
    // forbidden otherwise gives 16.
    if (!maintenanceForbidden)
        status |= kSuspendedByOwner;
    else if (hasRow(db, format(L"SELECT `p`.`type` FROM `clients` as `c` INNER JOIN `clients` as "
                               L"`p` ON `p`.`id` = `c`.`parent_id` AND `p`.`type` = 'reseller' "
                               L"WHERE `c`.`id` = %s",
                               clientId.c_str())))
        status |= kSuspendedByReseller;
    else
        status |= kSuspendedByAdmin;

    // %I64u is the Microsoft format flag for the unsigned 64-bit status.
    db.executeFormat(L"UPDATE `domains` SET `status` = %I64u WHERE `id` = %s", status,
                     domainId.c_str());
    addTurnOffAction(db, L"turnOffAction", domainId);
    addTurnOffAction(db, L"selfTurnOffAction", domainId);
}

void UpdateDatabaseOver_11_5_25() {
    currentSchemaFile = L"kdxdb_11_5_25.xml";
    // Per owner, the three statements run in order: drop the new-name row where a non-null old
    // value exists, drop the old-name row where a new-name row is left, then rename what remains.
    // Example: old disabled with new NULL keeps disabled; old NULL with new enabled keeps enabled.
    const Block blocks[] = {
        Block{L"Convert table hosting",
              op::convertTable<ExportProcessorHosting11_5_25>(L"hosting")},
        // An owner that has both names keeps one row: the value the panel wrote under the old
        // name wins over the default of 11.5.23, but a NULL never replaces a value.
        Block{L"plan property 'unpaid_website_status' is corrected",
              {op::sql(L"DELETE `n` FROM `TmplData` AS `n` INNER JOIN `TmplData` AS `o` ON "
                       L"`o`.`tmpl_id` = `n`.`tmpl_id` AND `o`.`element` = 'unpaidWebsiteStatus' "
                       L"AND `o`.`value` IS NOT NULL WHERE `n`.`element` = "
                       L"'unpaid_website_status'"),
               op::sql(L"DELETE `o` FROM `TmplData` AS `o` INNER JOIN `TmplData` AS `n` ON "
                       L"`n`.`tmpl_id` = `o`.`tmpl_id` AND `n`.`element` = "
                       L"'unpaid_website_status' WHERE `o`.`element` = 'unpaidWebsiteStatus'"),
               op::sql(L"UPDATE `TmplData` SET `element` = 'unpaid_website_status' WHERE "
                       L"`element` = 'unpaidWebsiteStatus'")}},
        Block{L"subscription property 'unpaid_website_status' is corrected",
              {op::sql(L"DELETE `n` FROM `SubscriptionProperties` AS `n` INNER JOIN "
                       L"`SubscriptionProperties` AS `o` ON `o`.`subscription_id` = "
                       L"`n`.`subscription_id` AND `o`.`name` = 'unpaidWebsiteStatus' AND "
                       L"`o`.`value` IS NOT NULL WHERE `n`.`name` = 'unpaid_website_status'"),
               op::sql(L"DELETE `o` FROM `SubscriptionProperties` AS `o` INNER JOIN "
                       L"`SubscriptionProperties` AS `n` ON `n`.`subscription_id` = "
                       L"`o`.`subscription_id` AND `n`.`name` = 'unpaid_website_status' WHERE "
                       L"`o`.`name` = 'unpaidWebsiteStatus'"),
               op::sql(L"UPDATE `SubscriptionProperties` SET `name` = 'unpaid_website_status' "
                       L"WHERE `name` = 'unpaidWebsiteStatus'")}},
        Block{L"Update table secret_keys", op::recreateTable(L"secret_keys", true)},
    };
    runBlocks(kStep, blocks);
}
