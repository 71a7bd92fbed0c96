// The upgrade history: one row of `upgrade_history` per product version and MU version.
#pragma once

#include <string>

// Records the versions unless a row of them exists (an empty MU version also matches a NULL
// one). One guarded block: a failure is logged at Error and nothing leaves.
void UpdateUpgradeHistory(const std::wstring& version, const std::wstring& muVersion);

// UpdateUpgradeHistory with the product version when version is empty; 1 when an error was
// logged meanwhile, else 0. The product version unreadable is an exception.
int saveUpgradeHistoryTracked(const std::wstring& version, const std::wstring& muVersion);
