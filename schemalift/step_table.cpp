// The step table. A step joins it as one row, in version order, when it is written:
//     {L"11.0.0", UpdateDatabaseOver_11_0_0},
// with the step's header from steps/ included above the table.
#include "schemalift/step_table.h"

// The steps' headers, by family:
// 11.0.0 to 11.1.18

// 11.5.19 to 11.6.4

// 12.0.7 to 12.0.18

// 12.1.0 to 12.1.5

// 12.1.6 to 12.1.9
#include "schemalift/steps/steps_12_1_6_to_9.h"

#include <vector>

std::span<const UpgradeStep> upgradeSteps() {
    static const std::vector<UpgradeStep> steps = {
        // 11.0.0 to 11.1.18

        // 11.5.19 to 11.6.4

        // 12.0.7 to 12.0.18

        // 12.1.0 to 12.1.5

        // 12.1.6 to 12.1.9
        {L"12.1.6", UpdateDatabaseOver_12_1_6},
        {L"12.1.7", UpdateDatabaseOver_12_1_7},
        {L"12.1.8", UpdateDatabaseOver_12_1_8},
        {L"12.1.9", UpdateDatabaseOver_12_1_9},
    };
    return steps;
}
