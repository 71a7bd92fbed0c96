// The step table. A step joins it as one row, in version order, when it is written:
//     {L"11.0.0", UpdateDatabaseOver_11_0_0},
// with the step's header from steps/ included above the table.
#include "schemalift/step_table.h"

#include "runtime/log_manager.h"
#include "schemalift/errors_tracker.h"
#include "sysint/versions.h"

// The steps' headers, by family:
// 11.0.0 to 11.1.18

// 11.5.19 to 11.6.4

// 12.0.7 to 12.0.18

// 12.1.0 to 12.1.5

// 12.1.6 to 12.1.9

#include <vector>

std::span<const UpgradeStep> upgradeSteps() {
    static const std::vector<UpgradeStep> steps = {
        // 11.0.0 to 11.1.18

        // 11.5.19 to 11.6.4

        // 12.0.7 to 12.0.18

        // 12.1.0 to 12.1.5

        // 12.1.6 to 12.1.9

    };
    return steps;
}

int runUpgradeSteps(const std::wstring& fromVersion, const std::wstring& toVersion) {
    return runUpgradeSteps(fromVersion, toVersion, upgradeSteps());
}

int runUpgradeSteps(const std::wstring& fromVersion, const std::wstring& toVersion,
                    std::span<const UpgradeStep> steps) {
    return runTracked([&] {
        for (const UpgradeStep& step : steps)
            if (compareVersions(fromVersion, step.version) < 0 &&
                compareVersions(step.version, toVersion) <= 0) {
                logMessage(LogLevel::Info, L"Upgrade step %s", step.version);
                step.function();
            }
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
