// The schema file of the running step: a step names it first, before its blocks; the table
// operations read it. It keeps its value across steps until a later step names another.
#pragma once

#include <string>

// The file name in the product's admin\db folder, such as "kdxdb_11_0_2.xml"; empty at start.
extern std::wstring currentSchemaFile;

// The product's admin folder joined with "db\" and currentSchemaFile.
std::wstring getSchemaFilePath();
