// The walk of the step table between two versions.
#include "runtime/log_manager.h"
#include "schemalift/errors_tracker.h"
#include "schemalift/machinery/upgrade_run.h"
#include "schemalift/step_table.h"
#include "schemalift/upgrade_progress.h"
#include "sysint/versions.h"

#include <algorithm>

int runUpgradeSteps(const std::wstring& fromVersion, const std::wstring& toVersion, RunLock& lock) {
    PanelUpgradeDatabase database({}, &lock);
    return runUpgradeSteps(fromVersion, toVersion, upgradeSteps(), upgradeProgressPath(), database);
}

namespace {

bool inRun(const UpgradeStep& step, const std::wstring& start, const std::wstring& toVersion) {
    return compareVersions(start, step.version) < 0 &&
           compareVersions(step.version, toVersion) <= 0;
}

// The run's id for the marks its steps leave, for the walk's time.
struct RunOfTheSteps {
    explicit RunOfTheSteps(const std::wstring& id) { currentUpgradeRun = id; }
    ~RunOfTheSteps() { currentUpgradeRun.clear(); }
};

} // namespace

int runUpgradeSteps(const std::wstring& fromVersion, const std::wstring& toVersion,
                    std::span<const UpgradeStep> steps, const std::wstring& progressRecord,
                    UpgradeDatabase& database) {
    return runTracked([&] {
        UpgradeProgress progress(progressRecord, fromVersion, toVersion);
        const auto stepsAfter = [&](const std::wstring& start) {
            return std::any_of(steps.begin(), steps.end(), [&](const UpgradeStep& step) {
                return inRun(step, start, toVersion);
            });
        };
        // A run of no step, with nothing interrupted to finish, has no database to look at.
        if (!progress.interruptedRunFound() && !stepsAfter(fromVersion))
            return;
        // No step decides from rows that a killed run's transaction still holds.
        database.waitForRollbacks();
        // Every check that may refuse the run comes before anything is changed.
        progress.examine(database, steps);
        // An interrupted run, or the backup taken during one, leaves tables aside. A new table
        // beside one is that run's work, replaced only when the run is the one resumed here.
        database.putBackTablesSetAside(progress.resumed());
        if (!progress.resumed() && !stepsAfter(progress.startAfter())) {
            progress.nothingToDo();
            return;
        }
        progress.start();
        if (progress.resumed())
            database.giveBackRolledBackIds();
        const RunOfTheSteps run(progress.runId());
        const SchemaLiftErrorsTracker errors;
        // An interrupted run finished the steps up to this version: the step after it, which
        // it may have left half done, runs again from its start.
        for (const UpgradeStep& step : steps) {
            if (!inRun(step, progress.startAfter(), toVersion))
                continue;
            database.keepRunLock();
            logMessage(LogLevel::Info, L"Upgrade step %s", step.version);
            step.function();
            // A later step would run on top of one that did not finish its work, and a run
            // after it could neither run that step again nor go on from it. The run keeps its
            // record and the database its mark: the next run starts again with this step.
            if (errors.errorsLogged) {
                logMessage(LogLevel::Error,
                           L"Upgrade step %s failed (its cause is in the Errors above), and no "
                           L"later step has run: once the cause is gone, run this command again; "
                           L"it resumes the upgrade at step %s",
                           step.version, step.version);
                return;
            }
            progress.stepFinished(step.version);
        }
        progress.runFinished();
    });
}

bool isVersionText(const std::wstring& text) {
    bool digitSeen = false;
    for (const wchar_t c : text) {
        if (c >= L'0' && c <= L'9')
            digitSeen = true;
        else if (c == L'.' && digitSeen)
            digitSeen = false;
        else
            return false;
    }
    return digitSeen;
}
