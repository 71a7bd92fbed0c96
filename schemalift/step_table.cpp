// The step table. A step joins it as one row, in version order, when it is written:
//     {L"11.0.0", UpdateDatabaseOver_11_0_0},
// with the step's header from steps/ included above the table.
#include "schemalift/step_table.h"

// The steps' headers, by family:
// 11.0.0 to 11.1.18

// 11.5.19 to 11.6.4

// 12.0.7 to 12.0.18

// 12.1.0 to 12.1.5
#include "schemalift/steps/steps_12_1_0_to_12_1_5.h"

// 12.1.6 to 12.1.9

#include <vector>

std::span<const UpgradeStep> upgradeSteps() {
    static const std::vector<UpgradeStep> steps = {
        // 11.0.0 to 11.1.18

        // 11.5.19 to 11.6.4

        // 12.0.7 to 12.0.18

        // 12.1.0 to 12.1.5
        {L"12.1.0", UpdateDatabaseOver_12_1_0},
        {L"12.1.4", UpdateDatabaseOver_12_1_4},
        {L"12.1.5", UpdateDatabaseOver_12_1_5},

        // 12.1.6 to 12.1.9

    };
    return steps;
}
