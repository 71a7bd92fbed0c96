// The settings backup taken before an upgrade.
#pragma once

// Runs the product's settings backup utility ("cfgkeeper.exe --settings-backup" in admin\bin)
// and waits for it, as one guarded block: a failure is logged at Error and the caller goes on.
void backupSettings();
