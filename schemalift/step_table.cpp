// The step table. A step joins it as one row, in version order, when it is written:
//     {L"11.0.0", UpdateDatabaseOver_11_0_0},
// with the step's header from steps/ included above the table.
#include "schemalift/step_table.h"

// The steps' headers, by family:
// 11.0.0 to 11.1.18

// 11.5.19 to 11.6.4

// 12.0.7 to 12.0.18
#include "schemalift/steps/steps_12_0.h"

// 12.1.0 to 12.1.5

// 12.1.6 to 12.1.9

#include <vector>

std::span<const UpgradeStep> upgradeSteps() {
    static const std::vector<UpgradeStep> steps = {
        // 11.0.0 to 11.1.18

        // 11.5.19 to 11.6.4

        // 12.0.7 to 12.0.18
        {L"12.0.7", UpdateDatabaseOver_12_0_7},
        {L"12.0.8", UpdateDatabaseOver_12_0_8},
        {L"12.0.10", UpdateDatabaseOver_12_0_10},
        {L"12.0.11", UpdateDatabaseOver_12_0_11},
        {L"12.0.15", UpdateDatabaseOver_12_0_15},
        {L"12.0.16", UpdateDatabaseOver_12_0_16},
        {L"12.0.18", UpdateDatabaseOver_12_0_18},

        // 12.1.0 to 12.1.5

        // 12.1.6 to 12.1.9

    };
    return steps;
}
