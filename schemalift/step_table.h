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
// rollbacks under way and puts back the tables an interrupted run left aside
// (UpgradeDatabase::putBackTablesSetAside); before each step it makes sure the run still holds
// its server lock. Each step that runs to its end with no Error logged is recorded in the
// database (UpgradeDatabase::recordStepsRun), then in the progress record (UpgradeProgress). A
// step that logged an Error (its blocks all run) ends the walk: no later step runs, one closing
// Error names the step, and the record and the mark stay, so that the next run starts again
// with that step. Only what the database records decides where a run starts: a database that
// has run every step asked for is left as it is, with one Warning; one that carries the mark of
// the interrupted run that the record names resumes it (after the step the database records,
// removing what the run left outside the database when that is before the record's last
// step); one that carries the mark of another run, or a record of the steps run that this
// program could not have written (checkStepsRun), is refused before any step. 1 when an Error,
// Unexpected or Crash message was logged, else 0. An exception out of a step ends the walk,
// leaves the record for the next run and leaves this call; the ids the interrupted run's
// rolled-back rows took are given back only when it is resumed. A walk of no step with no
// record touches neither the record nor the database.
// The walk of the product's steps on the panel database, for a run that holds lock.
int runUpgradeSteps(const std::wstring& fromVersion, const std::wstring& toVersion, RunLock& lock);
int runUpgradeSteps(const std::wstring& fromVersion, const std::wstring& toVersion,
                    std::span<const UpgradeStep> steps, const std::wstring& progressRecord,
                    UpgradeDatabase& database);

// Whether the text is a version: numbers separated by single dots ("11", "12.1.0").
bool isVersionText(const std::wstring& text);
