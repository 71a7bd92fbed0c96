// The step table. A step joins it as one row, in version order, when it is written:
//     {L"11.0.0", UpdateDatabaseOver_11_0_0},
// with the step's header from steps/ included above the table.
#include "schemalift/step_table.h"

// The steps' headers, by family:
// 11.0.0 to 11.1.18
#include "schemalift/steps/steps_11_0.h"
#include "schemalift/steps/steps_11_1.h"

// 11.5.19 to 11.6.4
#include "schemalift/steps/steps_11_5_to_11_6.h"

// 12.0.7 to 12.0.18
#include "schemalift/steps/steps_12_0.h"

// 12.1.0 to 12.1.5
#include "schemalift/steps/steps_12_1_0_to_12_1_5.h"

// 12.1.6 to 12.1.9
#include "schemalift/steps/steps_12_1_6_to_9.h"

#include <vector>

std::span<const UpgradeStep> upgradeSteps() {
    // One row a line, as the version list reads.
    // clang-format off
    static const std::vector<UpgradeStep> steps = {
        // 11.0.0 to 11.1.18
        {L"11.0.0", UpdateDatabaseOver_11_0_0},
        {L"11.0.1", UpdateDatabaseOver_11_0_1},
        {L"11.0.2", UpdateDatabaseOver_11_0_2},
        {L"11.0.3", UpdateDatabaseOver_11_0_3},
        {L"11.0.4", UpdateDatabaseOver_11_0_4},
        {L"11.0.8", UpdateDatabaseOver_11_0_8},
        {L"11.0.9", UpdateDatabaseOver_11_0_9},
        {L"11.1.0", UpdateDatabaseOver_11_1_0},
        {L"11.1.11", UpdateDatabaseOver_11_1_11},
        {L"11.1.12", UpdateDatabaseOver_11_1_12},
        {L"11.1.13", UpdateDatabaseOver_11_1_13},
        {L"11.1.14", UpdateDatabaseOver_11_1_14},
        {L"11.1.17", UpdateDatabaseOver_11_1_17},
        {L"11.1.18", UpdateDatabaseOver_11_1_18},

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
        {L"12.0.7", UpdateDatabaseOver_12_0_7},
        {L"12.0.8", UpdateDatabaseOver_12_0_8},
        {L"12.0.10", UpdateDatabaseOver_12_0_10},
        {L"12.0.11", UpdateDatabaseOver_12_0_11},
        {L"12.0.15", UpdateDatabaseOver_12_0_15},
        {L"12.0.16", UpdateDatabaseOver_12_0_16},
        {L"12.0.18", UpdateDatabaseOver_12_0_18},

        // 12.1.0 to 12.1.5
        {L"12.1.0", UpdateDatabaseOver_12_1_0},
        {L"12.1.4", UpdateDatabaseOver_12_1_4},
        {L"12.1.5", UpdateDatabaseOver_12_1_5},

        // 12.1.6 to 12.1.9
        {L"12.1.6", UpdateDatabaseOver_12_1_6},
        {L"12.1.7", UpdateDatabaseOver_12_1_7},
        {L"12.1.8", UpdateDatabaseOver_12_1_8},
        {L"12.1.9", UpdateDatabaseOver_12_1_9},
    };
    // clang-format on
    return steps;
}
