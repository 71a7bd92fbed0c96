/*
 * Writes one upgrade_history row per pair of product and MU versions, skipping a pair already
 * present, inside a guarded block; the tracked form counts logged errors instead of letting them
 * escape.
 */
#include "schemalift/upgrade_history.h"

#include "database/kdx_database.h"
#include "schemalift/errors_tracker.h"
#include "schemalift/machinery/guarded_block.h"
#include "sysint/tovix_srv_client.h"

void UpdateUpgradeHistory(const std::wstring& version, const std::wstring& muVersion) {
    runGuardedBlock(L"Updating upgrade history", "UpdateUpgradeHistory", [&] {
        KDXDatabase db(true);
        const std::wstring quotedVersion = db.escape(version);
        const std::wstring quotedMu = db.escape(muVersion);
        // Both versions are escaped before the lookup; with an empty MU version a NULL `mu` also
        // matches, so the same pair is not inserted twice.
        VRecordSet existing = db.queryFormat(
            L"SELECT * FROM `upgrade_history` WHERE `version_info` = '%s' AND (`mu` = '%s'%s)",
            quotedVersion.c_str(), quotedMu.c_str(), muVersion.empty() ? L" OR `mu` IS NULL" : L"");
        if (existing.next())
            return;
        // The time is the server's own: getdate() on MSSQL, now() on other providers.
        db.executeFormat(
            L"INSERT INTO upgrade_history(upgrade_date, version_info, mu) VALUES(%s, '%s', '%s')",
            db.database.providerName() == L"MSSQL" ? L"getdate()" : L"now()", quotedVersion.c_str(),
            quotedMu.c_str());
    });
}

// An empty version falls back to getPanelVersion.
int saveUpgradeHistoryTracked(const std::wstring& version, const std::wstring& muVersion) {
    return runTracked(
        [&] { UpdateUpgradeHistory(version.empty() ? getPanelVersion() : version, muVersion); });
}
