// The step table. A step joins it as one row, in version order, when it is written:
//     {L"11.0.0", UpdateDatabaseOver_11_0_0},
// with the step's header from steps/ included above the table.
#include "schemalift/step_table.h"

// The steps' headers, by family:
// 11.0.0 to 11.1.18

// 11.5.19 to 11.6.4
#include "schemalift/steps/steps_11_5_to_11_6.h"

// 12.0.7 to 12.0.18

// 12.1.0 to 12.1.5

// 12.1.6 to 12.1.9
#include "schemalift/steps/steps_12_1_6_to_9.h"

#include <vector>

std::span<const UpgradeStep> upgradeSteps() {
    static const std::vector<UpgradeStep> steps = {
        // 11.0.0 to 11.1.18

        // 11.5.19 to 11.6.4
        {L"11.5.19", UpdateDatabaseOver_11_5_19},
        {L"11.5.20", UpdateDatabaseOver_11_5_20},
        {L"11.5.21", UpdateDatabaseOver_11_5_21},
        {L"11.5.22", UpdateDatabaseOver_11_5_22},
        {L"11.5.23", UpdateDatabaseOver_11_5_23},
        {L"11.5.25", UpdateDatabaseOver_11_5_25},
        {L"11.5.29", UpdateDatabaseOver_11_5_29},
        {L"11.5.31", UpdateDatabaseOver_11_5_31},
        {L"11.5.32", UpdateDatabaseOver_11_5_32},
        {L"11.6.0", UpdateDatabaseOver_11_6_0},
        {L"11.6.2", UpdateDatabaseOver_11_6_2},
        {L"11.6.3", UpdateDatabaseOver_11_6_3},
        {L"11.6.4", UpdateDatabaseOver_11_6_4},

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
