// The progress record of an upgrade run: its from- and to-version, the database it runs on,
// its id and its last finished step, written durably after each step, beside the upgrade log,
// as admin\logs\schemalift-progress (0600), and removed when a run has run every step without
// an Error. What the database carries decides what a run does, never how it is reached: the
// mark of the run under way (which the record must name for the run to be resumed) and the
// record of the steps that have run on it (StepsRun), which no run runs again.
#pragma once

#include "platform/held_folder.h"
#include "schemalift/step_table.h"
#include "schemalift/upgrade_database.h"

#include <span>
#include <string>

class UpgradeProgress {
public:
    // Reads the record at path (a missing one: no run was interrupted), inside its folder held
    // by descriptor (see holdFolder). Raises when the folder is refused (naming it and its
    // owner), or the record cannot be read or is not one this program wrote.
    UpgradeProgress(std::wstring path, std::wstring fromVersion, std::wstring toVersion);

    // Whether a record of an interrupted run (of any versions) was found.
    bool interruptedRunFound() const { return interrupted_.found; }

    // Reads what the database carries and decides, changing nothing. A database that carries
    // the mark of the run the record names resumes that run (resumed()); one that carries the
    // mark of any other run is refused (raises an error naming both). The steps start after
    // the later of the from-version and the last step the database records as run: only the
    // database decides, whatever the record says. A record of the steps run that this program
    // could not have written with these steps (see checkStepsRun) is refused.
    void examine(UpgradeDatabase& database, std::span<const UpgradeStep> steps);
    // After examine: whether the interrupted run is resumed, and the version after which this
    // run's steps start (empty: the first version).
    bool resumed() const { return resumed_; }
    const std::wstring& startAfter() const { return startAfter_; }
    // After examine, for a run that has no step to run and resumes nothing: says so, naming
    // what the database records, when it records a step.
    void nothingToDo() const;

    // Starts the run. A resumed run keeps its id and mark; when its database records fewer
    // steps than its record (restored from a backup taken during the run), what the run left
    // outside the database since is removed (forgetOtherRuns). Any other run gets a new id, records
    // itself (making the folder when missing, which also proves the record can be written
    // before any step runs), removes what other runs left (forgetOtherRuns) and marks the
    // database. A Warning says what is resumed or why an interrupted run is not. Raises when the
    // record cannot be written.
    void start();
    // This run's id (after start).
    const std::wstring& runId() const { return run_; }

    // Records, durably, in the database first, that the step of this version has run.
    void stepFinished(const std::wstring& version);
    // Every step of the run has run: removes the database's mark, then the record.
    void runFinished();

private:
    struct Record {
        bool found = false;
        std::wstring from, to, database, run, lastFinished;
    };
    void write(const std::wstring& lastFinished);
    [[noreturn]] void refuseOtherRunsMark(const std::wstring& mark) const;

    std::wstring path_;
    // The record's folder, held from the first read to the last write (see holdFolder).
    platform::HeldFolder folder_;
    std::string name_;
    std::wstring fromVersion_, toVersion_, database_, run_, startAfter_;
    Record interrupted_;
    StepsRun stepsBefore_;      // what the database recorded before this run
    std::wstring recordedFrom_; // the from-version this run's steps are recorded with
    bool resumed_ = false;
    bool wentBack_ = false; // the resumed run's database records fewer steps than its record
    UpgradeDatabase* runDatabase_ = nullptr;
};

// PRODUCT_ROOT_D\admin\logs\schemalift-progress.
std::wstring upgradeProgressPath();
