// The upgrade steps of versions 11.1.0 to 11.1.18.
#pragma once

void UpdateDatabaseOver_11_1_0();
void UpdateDatabaseOver_11_1_11();
void UpdateDatabaseOver_11_1_12();
void UpdateDatabaseOver_11_1_13();
void UpdateDatabaseOver_11_1_14();
void UpdateDatabaseOver_11_1_17();
void UpdateDatabaseOver_11_1_18();
