// The step table. A step joins it as one row, in version order, when it is written:
//     {L"11.0.0", UpdateDatabaseOver_11_0_0},
// with the step's header from steps/ included above the table.
#include "schemalift/step_table.h"

// The steps' headers, by family:
// 11.0.0 to 11.1.18
#include "schemalift/steps/steps_11_1.h"

// 11.5.19 to 11.6.4

// 12.0.7 to 12.0.18

// 12.1.0 to 12.1.5

// 12.1.6 to 12.1.9

#include <vector>

std::span<const UpgradeStep> upgradeSteps() {
    static const std::vector<UpgradeStep> steps = {
        // 11.0.0 to 11.1.18
        {L"11.1.0", UpdateDatabaseOver_11_1_0},
        {L"11.1.11", UpdateDatabaseOver_11_1_11},
        {L"11.1.12", UpdateDatabaseOver_11_1_12},
        {L"11.1.13", UpdateDatabaseOver_11_1_13},
        {L"11.1.14", UpdateDatabaseOver_11_1_14},
        {L"11.1.17", UpdateDatabaseOver_11_1_17},
        {L"11.1.18", UpdateDatabaseOver_11_1_18},

        // 11.5.19 to 11.6.4

        // 12.0.7 to 12.0.18

        // 12.1.0 to 12.1.5

        // 12.1.6 to 12.1.9

    };
    return steps;
}
