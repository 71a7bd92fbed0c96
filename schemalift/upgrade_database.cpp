/*
 * Implements the panel database's side of an upgrade run on KDXDatabase: each call opens its own
 * connection and reads or writes rows of the `misc` table, leaving id-counter bookkeeping and
 * tables set aside to the machinery helpers. The run mark and the steps-run record are both misc
 * rows, read through recordedMiscValue so that a `misc__old` left by an interrupted re-creation is
 * seen instead. The steps-run record is a fixed "to=...; from=...; at=..." text: stepsRunText
 * writes it, stepsRunFrom parses it back and refuses any other shape, and checkStepsRun tests it
 * against the program's steps. waitForRollbacks polls the server through the injected sleep, so a
 * test can pass time without waiting.
 */
#include "schemalift/upgrade_database.h"

#include "database/kdx_database.h"
#include "database/sql_identifier.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "schemalift/machinery/id_counters.h"
#include "schemalift/machinery/table_recreation.h"
#include "schemalift/machinery/transaction.h"
#include "schemalift/run_lock.h"
#include "schemalift/step_table.h"
#include "sysint/versions.h"

#include <algorithm>
#include <cwchar>
#include <cxxabi.h>
#include <optional>
#include <thread>
#include <vector>

namespace {

// The misc row of the run under way: its id, written before the first step and removed after
// the last. A database restored from a backup, or another one, does not carry it.
const wchar_t kRunMark[] = L"upgrade_run";

// The misc row of the steps that have run on the database, kept for good.
const wchar_t kStepsRun[] = L"upgrade_steps_run";
// The record's separators, matched in this order when read back; e.g. to 2.3, from 2.1, at t gives
// "to=2.3; from=2.1; at=t".
constexpr const wchar_t* kTo = L"to=";
constexpr const wchar_t* kFrom = L"; from=";
constexpr const wchar_t* kAt = L"; at=";

// An empty `from` is written as "from=" and reads back as empty.
std::wstring stepsRunText(const StepsRun& run) {
    return kTo + run.to + kFrom + run.from + kAt + run.at;
}

// Shared by the parser and checkStepsRun; the message tells the operator to put the value back or
// restore the backup.
[[noreturn]] void refuseStepsRunRecord(const std::wstring& text) {
    throw vexception(format(L"The database records the upgrade steps that ran on it as '%s' "
                            L"(misc row '%s'), which this program did not write: put back the "
                            L"value it wrote, or restore the database from its backup, then run "
                            L"the upgrade again; nothing was changed",
                            text.c_str(), kStepsRun),
                     VPLACE(L"", "PanelUpgradeDatabase::stepsRun"));
}

// The record read back; raises for a text this program did not write.
StepsRun stepsRunFrom(const std::wstring& text) {
    // "; at=" is searched only after "; from=", so a text without "; from=" leaves `at` at npos as
    // well and is refused below.
    const size_t from = text.find(kFrom);
    const size_t at = from == std::wstring::npos ? from : text.find(kAt, from);
    StepsRun run;
    // Fields are taken only when both separators exist and the text starts with "to="; otherwise
    // run stays empty and the version check refuses it. Trace "to=2.3; from=; at=t": from is 6,
    // `to` is substr(3, 3) = "2.3", the from field is substr(13, 0) = "", and `at` is "t".
    if (at != std::wstring::npos && text.rfind(kTo, 0) == 0) {
        run.to = text.substr(std::wcslen(kTo), from - std::wcslen(kTo));
        run.from = text.substr(from + std::wcslen(kFrom), at - from - std::wcslen(kFrom));
        run.at = text.substr(at + std::wcslen(kAt));
    }
    // `to` must be a version and `from` empty or a version; `at` is taken as it stands.
    if (!isVersionText(run.to) || !(run.from.empty() || isVersionText(run.from)))
        refuseStepsRunRecord(text);
    return run;
}

// The transactions the server is rolling back, and the rows they still have to undo.
struct Rollbacks {
    // The number of InnoDB transactions in state ROLLING BACK.
    long long transactions = 0;
    // The sum of their trx_rows_modified, reported as the rows still to undo.
    long long rows = 0;
};

// One query over information_schema.INNODB_TRX; COALESCE turns the SUM over no rows into 0. A
// failing query propagates to waitForRollbacks, which catches a vexception.
Rollbacks rollbacksUnderWay(KDXDatabase& db) {
    VRecordSet found = db.query(L"SELECT COUNT(*), COALESCE(SUM(trx_rows_modified), 0) FROM "
                                L"information_schema.INNODB_TRX WHERE trx_state = 'ROLLING BACK'");
    // An aggregate query returns one row; no row is read as nothing to wait for.
    if (!found.next())
        return {};
    // Both values arrive as text and are parsed with stoll.
    return {std::stoll(found.get(0)), std::stoll(found.get(1))};
}

// With one poll per second, the wait is logged at 0, 5, 10, ... seconds.
constexpr int kSecondsBetweenReports = 5;

} // namespace

// Tests in order: no record passes; a `to` after the last step is the work of a later program; a
// `to` that is no step's version, or a `from` not below `to`, is refused. E.g. with steps 2.1 and
// 2.3: to=2.4 fails the first test, to=2.2 the second, to=2.3 from=2.3 the third.
void checkStepsRun(const StepsRun& run, std::span<const UpgradeStep> steps) {
    if (run.to.empty())
        return;
    // Steps are oldest first, so only the last one is compared; with no steps this test is skipped
    // and any non-empty `to` fails the membership test below.
    if (!steps.empty() && compareVersions(run.to, steps.back().version) > 0)
        throw vexception(format(L"The database records the upgrade steps up to %s as run on it "
                                L"(misc row '%s'), but the last step of this program is %s: it "
                                L"was upgraded by a later version of schemalift, and only that "
                                L"version or a later one can upgrade it further; nothing was "
                                L"changed",
                                run.to.c_str(), kStepsRun, steps.back().version),
                         VPLACE(L"", "checkStepsRun"));
    // An exact text match against each step's version, not a version comparison.
    const bool knownStep = std::any_of(steps.begin(), steps.end(), [&](const UpgradeStep& step) {
        return run.to == step.version;
    });
    if (!knownStep || !(run.from.empty() || compareVersions(run.from, run.to) < 0))
        refuseStepsRunRecord(stepsRunText(run));
}

// An empty sleep falls back to a real thread sleep; lock may be null.
PanelUpgradeDatabase::PanelUpgradeDatabase(Sleep sleep, RunLock* lock)
    : sleep_(std::move(sleep)), lock_(lock) {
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

namespace {

// The value of a misc row as the database stood before the run: a `misc` set aside holds all
// its rows, the new one only those imported so far.
std::optional<std::wstring> recordedMiscValue(const wchar_t* param) {
    // While `misc__old` exists it holds the rows as they stood before the run, whereas `misc` may
    // hold only those imported so far.
    KDXDatabase db(true);
    const std::wstring table = db.provider()->tableExists(L"misc__old") ? L"misc__old" : L"misc";
    // param is always one of this file's constants, so it is formatted in as it stands.
    VRecordSet found = db.queryFormat(L"SELECT `val` FROM %s WHERE `param` = '%s'",
                                      backquoted(table).c_str(), param);
    // No row gives nullopt, so callers can tell an absent row from an empty value.
    if (!found.next())
        return std::nullopt;
    return found.get(L"val");
}

} // namespace

// An absent row reads as empty, the same as no mark.
std::wstring PanelUpgradeDatabase::runMark() {
    return recordedMiscValue(kRunMark).value_or(L"");
}

// The mark and the id-counter record change in one transaction, so the database holds both or
// neither. An empty id deletes the mark row and forgets the counters; any other id replaces the
// mark and records the counters as they stand now.
void PanelUpgradeDatabase::setRunMark(const std::wstring& run) {
    KDXDatabase db(true);
    runInTransaction(db, [&] {
        if (run.empty()) {
            db.executeFormat(L"DELETE FROM misc WHERE param = '%s'", kRunMark);
            forgetIdCounters(db);
            return;
        }
        db.setMiscParam(kRunMark, run);
        recordIdCounters(db);
    });
}

// No row gives an empty StepsRun, meaning no step recorded; otherwise the text is parsed, and a
// shape this program did not write raises.
StepsRun PanelUpgradeDatabase::stepsRun() {
    const std::optional<std::wstring> text = recordedMiscValue(kStepsRun);
    if (!text)
        return {};
    return stepsRunFrom(*text);
}

// The text is escaped before the transaction; the delete and the insert replace the row, and the
// counters are recorded in the same transaction, so a resumed run finds them exactly at this step
// boundary.
void PanelUpgradeDatabase::recordStepsRun(const StepsRun& run) {
    KDXDatabase db(true);
    const std::wstring text = db.escape(stepsRunText(run));
    runInTransaction(db, [&] {
        db.executeFormat(L"DELETE FROM `misc` WHERE `param` = '%s'", kStepsRun);
        db.executeFormat(L"INSERT INTO `misc` (`param`, `val`) VALUES ('%s', '%s')", kStepsRun,
                         text.c_str());
        // Where the counters stand before the next step, which a run resumed there gives back.
        recordIdCounters(db);
    });
}

// A walk without a lock, as in a test, makes this do nothing.
void PanelUpgradeDatabase::keepRunLock() {
    if (lock_ != nullptr)
        lock_->keep();
}

void PanelUpgradeDatabase::forgetOtherRuns() {
    removeRowsFilesOfOtherRuns();
}

// Only MySQL is polled; other providers return at once. Each pass sleeps one second, so `waited`
// counts seconds, and a message is logged at 0, 5, 10, ... until no transaction is rolling back.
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
        // Forced unwinding of a cancelled thread must be rethrown, or the runtime terminates the
        // process.
        throw;
    } catch (const vexception& e) {
        // Any other failure to read the transactions ends the wait with an Info message instead of
        // failing the run.
        logMessage(LogLevel::Info,
                   L"The database server's transactions cannot be seen (%s): the upgrade does "
                   L"not wait for rollbacks under way, and its steps read committed rows only",
                   e.message().c_str());
    }
}

// The refusal runs before anything is restored, so a refused run leaves the tables as they were.
void PanelUpgradeDatabase::putBackTablesSetAside(bool runResumed) {
    refuseKeptWritesNoRunCanRemove();
    restoreTablesSetAside(runResumed);
}

void PanelUpgradeDatabase::giveBackRolledBackIds() {
    KDXDatabase db(true);
    // Opens its own connection and hands it to the counter machinery.
    giveBackIdCounters(db);
}
