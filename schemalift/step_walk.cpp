// The walk of the step table between two versions.
#include "runtime/log_manager.h"
#include "schemalift/errors_tracker.h"
#include "schemalift/machinery/table_recreation.h"
#include "schemalift/step_table.h"
#include "schemalift/upgrade_progress.h"
#include "sysint/versions.h"

int runUpgradeSteps(const std::wstring& fromVersion, const std::wstring& toVersion) {
    return runUpgradeSteps(fromVersion, toVersion, upgradeSteps(), upgradeProgressPath(),
                           restoreTablesSetAside);
}

int runUpgradeSteps(const std::wstring& fromVersion, const std::wstring& toVersion,
                    std::span<const UpgradeStep> steps, const std::wstring& progressRecord,
                    const std::function<void()>& beforeSteps) {
    return runTracked([&] {
        UpgradeProgress progress(progressRecord, fromVersion, toVersion);
        // Only an interrupted run leaves tables aside.
        if (beforeSteps && progress.interruptedRunFound())
            beforeSteps();
        // An interrupted run finished the steps up to this version: the step after it, which
        // it may have left half done, runs again from its start.
        const std::wstring& start =
            progress.resumeAfter().empty() ? fromVersion : progress.resumeAfter();
        for (const UpgradeStep& step : steps)
            if (compareVersions(start, step.version) < 0 &&
                compareVersions(step.version, toVersion) <= 0) {
                logMessage(LogLevel::Info, L"Upgrade step %s", step.version);
                step.function();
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
