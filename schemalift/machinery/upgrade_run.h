// The upgrade run the steps belong to. The marks a step leaves in the database for its own
// run again (killed at any moment) carry the run's id, so that a mark of another run, or one a
// restored database no longer holds, is never taken for this run's.
#pragma once

#include <string>

// The running upgrade's id; empty while no run is under way (a step called on its own).
extern std::wstring currentUpgradeRun;

// A new id, unique to what it names (a run, one attempt at a conversion): a UUID's text.
std::wstring newUpgradeId();

// What to do with a database that another upgrade run, one this product root has no record of,
// left half done; the refusal that ends with it changed nothing.
extern const wchar_t* const kWhatToDoWithAnotherRunsDatabase;
