#include "schemalift/upgrade_database.h"

#include "database/kdx_database.h"
#include "database/sql_identifier.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "schemalift/machinery/table_recreation.h"

#include <cxxabi.h>
#include <thread>
#include <vector>

namespace {

// The misc row of the run under way: its id, written before the first step and removed after
// the last. A database restored from a backup, or another one, does not carry it.
const wchar_t kRunMark[] = L"upgrade_run";

// The transactions the server is rolling back, and the rows they still have to undo.
struct Rollbacks {
    long long transactions = 0;
    long long rows = 0;
};

Rollbacks rollbacksUnderWay(KDXDatabase& db) {
    VRecordSet found = db.query(L"SELECT COUNT(*), COALESCE(SUM(trx_rows_modified), 0) FROM "
                                L"information_schema.INNODB_TRX WHERE trx_state = 'ROLLING BACK'");
    if (!found.next())
        return {};
    return {std::stoll(found.get(0)), std::stoll(found.get(1))};
}

constexpr int kSecondsBetweenReports = 5;

} // namespace

PanelUpgradeDatabase::PanelUpgradeDatabase(Sleep sleep) : sleep_(std::move(sleep)) {
    if (!sleep_)
        sleep_ = [](std::chrono::seconds time) { std::this_thread::sleep_for(time); };
}

std::wstring PanelUpgradeDatabase::identity() {
    std::wstring host, database, login, password, socket;
    int port = 0;
    readDbConnectionParams(host, database, login, password, port, socket);
    KDXDatabase db(false);
    return format(L"%s://%s:%d/%s", db.database.providerName().c_str(), host.c_str(), port,
                  database.c_str());
}

std::wstring PanelUpgradeDatabase::runMark() {
    KDXDatabase db(true);
    return db.getMiscParam(kRunMark, L"");
}

void PanelUpgradeDatabase::setRunMark(const std::wstring& run) {
    KDXDatabase db(true);
    if (run.empty())
        db.executeFormat(L"DELETE FROM misc WHERE param = '%s'", kRunMark);
    else
        db.setMiscParam(kRunMark, run);
}

void PanelUpgradeDatabase::forgetOtherRuns() {
    removeRowsFilesOfOtherRuns();
}

void PanelUpgradeDatabase::waitForRollbacks() {
    KDXDatabase db(true);
    if (db.database.providerName() != L"MySQL")
        return;
    try {
        for (int waited = 0;; ++waited) {
            const Rollbacks left = rollbacksUnderWay(db);
            if (left.transactions == 0)
                return;
            if (waited % kSecondsBetweenReports == 0)
                logMessage(LogLevel::Info,
                           L"The database server is rolling back %lld transaction(s) of a "
                           L"session that ended, %lld row(s) still to undo: the upgrade waits "
                           L"until it has finished",
                           left.transactions, left.rows);
            // Longer than the tenth of a second for which the server shows its transactions
            // as it last saw them.
            sleep_(std::chrono::seconds(1));
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const vexception& e) {
        logMessage(LogLevel::Info,
                   L"The database server's transactions cannot be seen (%s): the upgrade does "
                   L"not wait for rollbacks under way, and its steps read committed rows only",
                   e.message().c_str());
    }
}

void PanelUpgradeDatabase::putBackTablesSetAside() {
    restoreTablesSetAside();
}

void PanelUpgradeDatabase::giveBackRolledBackIds() {
    KDXDatabase db(true);
    if (db.database.providerName() != L"MySQL")
        return;
    std::vector<std::wstring> counted;
    {
        // Only a transactional table has rows that a rollback took away.
        VRecordSet tables = db.query(
            L"SHOW TABLE STATUS WHERE `Auto_increment` IS NOT NULL AND `Engine` = 'InnoDB'");
        while (tables.next())
            counted.push_back(tables.get(L"Name"));
    }
    // The server takes any value up to the highest id as the one after it.
    for (const std::wstring& table : counted)
        db.provider()->execute(L"ALTER TABLE " + backquoted(table) + L" AUTO_INCREMENT = 1");
}
