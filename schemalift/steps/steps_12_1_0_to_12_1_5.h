// The upgrade steps of versions 12.1.0 to 12.1.5.
#pragma once

// Indexes 21 tables, redefines accounts.password and sa_conf.mailname, sets two backup defaults.
void UpdateDatabaseOver_12_1_0();
// Adds IisAppPools.managedPipelineMode when the table lacks it.
void UpdateDatabaseOver_12_1_4();
// Drops feature records and long tasks, fills the NULLs of columns about to become NOT NULL,
// and redefines columns of 36 tables.
void UpdateDatabaseOver_12_1_5();
