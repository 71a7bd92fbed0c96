#include "schemalift/machinery/id_counters.h"

#include "database/sql_identifier.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "schemalift/machinery/upgrade_run.h"

#include <algorithm>
#include <cwchar>
#include <cxxabi.h>
#include <map>

namespace {

const wchar_t kIdCounter[] = L"upgrade_id_counter_";
const wchar_t kIdCounterLike[] = L"upgrade\\_id\\_counter\\_%";

bool keepsCounters(KDXDatabase& db) {
    return db.database.providerName() == L"MySQL";
}

// The next id of every table whose counter a rollback may have advanced past its rows (only a
// transactional table's rows are rolled back), by table name.
std::map<std::wstring, std::wstring> idCounters(KDXDatabase& db) {
    std::map<std::wstring, std::wstring> counters;
    VRecordSet tables =
        db.query(L"SHOW TABLE STATUS WHERE `Auto_increment` IS NOT NULL AND `Engine` = 'InnoDB'");
    while (tables.next())
        counters[tables.get(L"Name")] = tables.get(L"Auto_increment");
    return counters;
}

bool isCounterValue(const std::wstring& text) {
    return !text.empty() && text.size() <= 20 &&
           std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// The record, by table name; a value that is not a number is no record.
std::map<std::wstring, std::wstring> recordedIdCounters(KDXDatabase& db) {
    std::map<std::wstring, std::wstring> counters;
    VRecordSet found = db.queryFormat(L"SELECT `param`, `val` FROM `misc` WHERE `param` LIKE '%s'",
                                      kIdCounterLike);
    while (found.next())
        if (const std::wstring next = found.get(1); isCounterValue(next))
            counters[found.get(0).substr(std::wcslen(kIdCounter))] = next;
    return counters;
}

} // namespace

void recordIdCounters(KDXDatabase& db) {
    if (!keepsCounters(db))
        return;
    forgetIdCounters(db);
    std::wstring rows;
    for (const auto& [table, next] : idCounters(db))
        rows += format(L"%s('%s%s', '%s')", rows.empty() ? L"" : L", ", kIdCounter,
                       db.escape(table).c_str(), db.escape(next).c_str());
    if (!rows.empty())
        db.execute(L"INSERT INTO `misc` (`param`, `val`) VALUES " + rows);
}

void forgetIdCounters(KDXDatabase& db) {
    if (keepsCounters(db))
        db.executeFormat(L"DELETE FROM `misc` WHERE `param` LIKE '%s'", kIdCounterLike);
}

void forgetIdCounter(IDatabaseProvider& provider, const std::wstring& table) {
    if (currentUpgradeRun.empty() || provider.name() != L"MySQL" || !provider.tableExists(L"misc"))
        return;
    provider.execute(format(L"DELETE FROM `misc` WHERE `param` = '%s%s'", kIdCounter,
                            provider.escape(table).c_str()));
}

void giveBackIdCounters(KDXDatabase& db) {
    if (!keepsCounters(db))
        return;
    const std::map<std::wstring, std::wstring> recorded = recordedIdCounters(db);
    // A counter that cannot be set back (another session holds the table) only leaves a gap in
    // the ids: the steps, which may fail for that cause, say what to do.
    for (const auto& [table, next] : idCounters(db)) {
        const auto stood = recorded.find(table);
        const std::wstring back = stood == recorded.end() ? L"1" : stood->second;
        if (back == next)
            continue;
        try {
            db.provider()->execute(L"ALTER TABLE " + backquoted(table) + L" AUTO_INCREMENT = " +
                                   back);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (const vexception& e) {
            logMessage(LogLevel::Warning,
                       L"The id counter of table `%s` is not set back after the interrupted run "
                       L"(%s): the table's next ids leave a gap",
                       table.c_str(), e.message().c_str());
        }
    }
}
