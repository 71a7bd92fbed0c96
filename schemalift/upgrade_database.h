// The database an upgrade run works on, as far as the walk of the steps needs it: which one it
// is, the mark of the run it carries, the record of the steps that have run on it, and what a
// run after an interrupted one does before its first step.
#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>

class RunLock;

// What the database records of the upgrade steps that have run on it: every step up to `to`
// (the last one that ran to its end without an Error), by runs that began at `from` (empty: the
// first version), the last at `at` (local time). An empty `to`: no step has been recorded.
struct StepsRun {
    std::wstring from, to, at;
    bool operator==(const StepsRun&) const = default;
};

struct UpgradeStep;

// Raises, naming the record, unless this program could have written it with these steps (oldest
// first): `to` the version of one of them, `from` empty or a version below `to`. A `to` after
// the last step is refused as the work of a later version of the program. No record (an empty
// `to`) passes.
void checkStepsRun(const StepsRun& run, std::span<const UpgradeStep> steps);

class UpgradeDatabase {
public:
    virtual ~UpgradeDatabase() = default;

    // Provider, host, port and name as one text: "MySQL://localhost:3306/tovix".
    virtual std::wstring identity() = 0;
    // The id of the run whose mark the database carries; empty when it carries none. Read (as
    // stepsRun) before the tables set aside are put back: from `misc` as it stood before an
    // interrupted re-creation of it, when it stands aside.
    virtual std::wstring runMark() = 0;
    // Makes the database carry the mark of this run, in place of any other; with an empty id,
    // removes the mark.
    virtual void setRunMark(const std::wstring& run) = 0;
    // The record of the steps that have run on the database (see StepsRun). Raises when the
    // database holds a record that this program did not write.
    virtual StepsRun stepsRun() = 0;
    // Records, durably, that the steps up to run.to have run.
    virtual void recordStepsRun(const StepsRun& run) = 0;
    // Before each step: makes sure that the run still holds its server lock, taking it again
    // when its connection was lost and the lock is free; raises when another run holds it.
    virtual void keepRunLock() = 0;
    // Removes what runs that are not resumed left outside the database (their rows files).
    virtual void forgetOtherRuns() = 0;
    // Before the first step: waits until the server has rolled back every transaction that a
    // session, ended (killed) or not, is rolling back.
    virtual void waitForRollbacks() = 0;
    // Before the first step (after every check that may refuse the run): puts back the tables
    // an interrupted run left aside, also those of the backup of a database taken during a run
    // (see restoreTablesSetAside); runResumed: the database carries the mark of the run this
    // product root's record names, which built any new table beside them.
    virtual void putBackTablesSetAside(bool runResumed) = 0;
    // When that run is resumed: gives the ids that its rolled-back rows took out again, as a
    // run never interrupted gives them (a database it did not run on keeps its counters), but
    // none below where its counter stood before the interrupted step, as the database records.
    virtual void giveBackRolledBackIds() = 0;
};

// The panel database, reached as the steps reach it; sleep is how the wait for the server's
// rollbacks passes a second.
class PanelUpgradeDatabase : public UpgradeDatabase {
public:
    using Sleep = std::function<void(std::chrono::seconds)>;
    // The run holds lock (none: a walk without one, of a test).
    explicit PanelUpgradeDatabase(Sleep sleep = {}, RunLock* lock = nullptr);

    std::wstring identity() override;
    std::wstring runMark() override;
    // With the mark, in one transaction, the database records where each id counter stands
    // (misc rows "upgrade_id_counter_<table>"), and loses that record with it.
    void setRunMark(const std::wstring& run) override;
    // The misc row "upgrade_steps_run", "to=<version>; from=<version>; at=<time>".
    StepsRun stepsRun() override;
    // The row is replaced in one transaction, with the record of the id counters as they stand
    // before the next step.
    void recordStepsRun(const StepsRun& run) override;
    void keepRunLock() override;
    void forgetOtherRuns() override;
    // Every 5 seconds of waiting the rows still to undo are logged at Info. A server that does
    // not show its transactions to this account is not waited for (the steps read committed
    // rows only).
    void waitForRollbacks() override;
    // On MySQL each table's id counter goes back to the one after its highest id. Refused first,
    // changing nothing, when a conversion left a mark that no run can finish
    // (refuseKeptWritesNoRunCanRemove).
    void putBackTablesSetAside(bool runResumed) override;
    // Each counter goes back to the value recorded before the interrupted step (the one after
    // its highest id when it has none); a counter that cannot be set back is named in a Warning.
    void giveBackRolledBackIds() override;

private:
    Sleep sleep_;
    RunLock* lock_;
};
