// The versioned upgrade steps and the walk that runs those between two versions.
#pragma once

#include "schemalift/upgrade_database.h"

#include <functional>
#include <span>
#include <string>

using UpgradeStepFunction = void (*)();

struct UpgradeStep {
    const wchar_t* version;
    UpgradeStepFunction function;
};

// Every step of the product, oldest version first.
std::span<const UpgradeStep> upgradeSteps();

// Runs, in table order, each step whose version V has from < V <= to, logging "Upgrade step "
// + V at Info first; each step is called before the next row is compared. Before the first
// step the walk waits for the database server's rollbacks under way. The progress record
// (UpgradeProgress) notes each finished step; when it tells of an interrupted run of the same
// versions on this database, which carries that run's mark, the walk starts after that run's
// last finished step. 1 when an Error, Unexpected or Crash message was logged meanwhile, else
// 0. An exception out of a step ends the walk, leaves the record for the next run and leaves
// this call. When the record tells of an interrupted run (of any versions), what that run
// left aside is put back (UpgradeDatabase::putBackTablesSetAside) before the record is
// compared with the database, and the ids its rolled-back rows took are given back only when
// it is resumed. A walk of no step with no record touches neither the record nor the database.
int runUpgradeSteps(const std::wstring& fromVersion, const std::wstring& toVersion);
int runUpgradeSteps(const std::wstring& fromVersion, const std::wstring& toVersion,
                    std::span<const UpgradeStep> steps, const std::wstring& progressRecord,
                    UpgradeDatabase& database);

// Whether the text is a version: numbers separated by single dots ("11", "12.1.0").
bool isVersionText(const std::wstring& text);
