// The upgrade steps 12.1.6 to 12.1.9.
#pragma once

void UpdateDatabaseOver_12_1_6();
void UpdateDatabaseOver_12_1_7();
void UpdateDatabaseOver_12_1_8();
void UpdateDatabaseOver_12_1_9();
