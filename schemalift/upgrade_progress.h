// The progress record of an upgrade run: its from- and to-version, the database it runs on,
// its id and its last finished step, written durably after each step, so that a run interrupted
// at any moment (killed, power lost) is finished by running the same command again. It lives
// beside the upgrade log, as admin\logs\schemalift-progress (0600), and is removed when a run
// has run every step. The database carries the run's mark while the run is under way: a record
// is resumed only where both agree.
#pragma once

#include "schemalift/upgrade_database.h"

#include <string>

class UpgradeProgress {
public:
    // Reads the record at path (a missing one: no run was interrupted). Raises when the record
    // cannot be read or is not one this program wrote.
    UpgradeProgress(std::wstring path, std::wstring fromVersion, std::wstring toVersion);

    // Whether a record of an interrupted run (of any versions) was found.
    bool interruptedRunFound() const { return interrupted_.found; }

    // Starts this run on the database. An unfinished record of the same versions, of this
    // database, whose run's mark the database carries, is resumed: resumeAfter() is set and a
    // Warning says so. Any other record is named in a Warning saying why this run does not
    // resume it and runs each of its own steps. A run that does not resume gets a new id,
    // records itself (making the folder when missing, which also proves the record can be
    // written before any step runs), removes what other runs left (forgetOtherRuns) and marks
    // the database. Raises when the record cannot be written.
    void start(UpgradeDatabase& database);

    // Whether start() resumed the interrupted run.
    bool resumed() const { return resumed_; }
    // The last step an interrupted run of the same versions finished; empty: none.
    const std::wstring& resumeAfter() const { return resumeAfter_; }
    // This run's id (after start).
    const std::wstring& runId() const { return run_; }

    // Records, durably, that the step of this version has finished.
    void stepFinished(const std::wstring& version);
    // Every step of the run has run: removes the database's mark, then the record.
    void runFinished();

private:
    struct Record {
        bool found = false;
        std::wstring from, to, database, run, lastFinished;
    };
    void write(const std::wstring& lastFinished);
    // Why the interrupted run is not resumed; empty: it is.
    std::wstring whyNotResumed(UpgradeDatabase& database) const;

    std::wstring path_, fromVersion_, toVersion_, database_, run_, resumeAfter_;
    Record interrupted_;
    bool resumed_ = false;
    UpgradeDatabase* runDatabase_ = nullptr;
};

// PRODUCT_ROOT_D\admin\logs\schemalift-progress.
std::wstring upgradeProgressPath();
