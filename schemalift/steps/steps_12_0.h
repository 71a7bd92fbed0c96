// The 12.0 upgrade steps: outgoing-message limits and statistics, WordPress instances, the
// session tables, and the SQL Server re-creations of 12.0.15.
#pragma once

void UpdateDatabaseOver_12_0_7();
void UpdateDatabaseOver_12_0_8();
void UpdateDatabaseOver_12_0_10();
void UpdateDatabaseOver_12_0_11();
void UpdateDatabaseOver_12_0_15();
void UpdateDatabaseOver_12_0_16();
void UpdateDatabaseOver_12_0_18();
