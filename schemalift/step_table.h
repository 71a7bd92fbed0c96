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

// Runs, in table order, each step whose version V has from < V <= to and that the database
// has not run yet, logging "Upgrade step " + V at Info first; each step is called before the
// next row is compared. Before the first step the walk waits for the database server's
// rollbacks under way; before each step it makes sure the run still holds its server lock.
// Each step that runs to its end, with no Error logged in the run so far, is recorded in the
// database (UpgradeDatabase::recordStepsRun), then in the progress record (UpgradeProgress).
// A database that has run every step asked for is left as it is, with one Warning. A database
// that carries the mark of the interrupted run that the record names resumes it; one that
// carries the mark of another run is refused. 1 when an Error, Unexpected or Crash message was
// logged meanwhile, else 0; a run that logged one keeps the record and the mark, so that the
// next run starts again with the step that failed. An exception out of a step ends the walk,
// leaves the record for the next run and leaves this call. When the record tells of an
// interrupted run (of any versions), what that run left aside is put back
// (UpgradeDatabase::putBackTablesSetAside) before the record is compared with the database, and
// the ids its rolled-back rows took are given back only when it is resumed. A walk of no step
// with no record touches neither the record nor the database.
// The walk of the product's steps on the panel database, for a run that holds lock.
int runUpgradeSteps(const std::wstring& fromVersion, const std::wstring& toVersion, RunLock& lock);
int runUpgradeSteps(const std::wstring& fromVersion, const std::wstring& toVersion,
                    std::span<const UpgradeStep> steps, const std::wstring& progressRecord,
                    UpgradeDatabase& database);

// Whether the text is a version: numbers separated by single dots ("11", "12.1.0").
bool isVersionText(const std::wstring& text);
