/*
 * Checks how readSchemaColumns builds its table-to-columns map from the schema XML files under a
 * product root's admin/db folder. The test writes four files into a temporary root: two valid
 * versions describing overlapping tables, one that never closes its root element, and one with a
 * .bak suffix. It then compares the map against the expected map and checks the problem text. A
 * second, empty root checks that missing schema files give an empty map and no problem text.
 */
#include "informer/schema_columns.h"
#include "platform/path_map.h"
#include "platform/text.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// The expected map has lower-cased table names. It keeps the columns without a platform mark and
// the WIN-only column, and it drops the UNIX-only one.
TEST(SchemaColumns, EachTableTakesItsColumnsFromTheNewestFileThatDescribesIt) {
    tovix::test::ScopedTempDir root;
    fs::create_directories(root.file("admin/db"));
    const auto put = [&](const std::string& name, const std::string& tables) {
        std::ofstream(root.file("admin/db/" + name))
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tovixdb version=\"7.6\">\n"
            << tables << "</tovixdb>\n";
    };
    // 12_0_18 is newer than 12_0_8, though not by the order of the names.
    put("kdxdb_12_0_8.xml", "<table name=\"Settings\"><column name=\"old\"/></table>"
                            "<table name=\"Other\"><column name=\"id\"/></table>");
    // This file wins for Settings over 12_0_8. A table with only rows takes its columns from the
    // field names of the row.
    put("kdxdb_12_0_18.xml",
        "<table name=\"Settings\"><column name=\"id\"/><column name=\"unix\" platform=\"UNIX\"/>"
        "<column name=\"name\"/><column name=\"value\" platform=\"WIN\"/></table>"
        "<table name=\"Filled\"><row><field name=\"param\" value=\"a\"/>"
        "<field name=\"val\" value=\"b\"/></row></table>");
    // The root element is never closed, so the file fails to parse.
    put("kdxdb_12_1_9.xml", "<table name=\"Broken\"><column name=\"x\"/>");
    // The .bak suffix must keep this file out, so Other keeps the id column from 12_0_8.
    put("kdxdb_12_1_0.xml.bak", "<table name=\"Other\"><column name=\"bak\"/></table>");

    std::wstring problems;
    const auto tables =
        informer::readSchemaColumns(platform::nativeToWindowsPath(root.path()), problems);
    EXPECT_EQ(tables, (secrets::TableColumns{{"settings", {"id", "name", "value"}},
                                             {"filled", {"param", "val"}},
                                             {"other", {"id"}}}));
    // The broken file is named; none of its tables is taken.
    EXPECT_NE(platform::wideToUtf8(problems).find("kdxdb_12_1_9.xml was not read: "),
              std::string::npos)
        << platform::wideToUtf8(problems);

    // A product root without schema files: no columns, no problem.
    tovix::test::ScopedTempDir empty;
    // The problem text is an output that the function appends to, so it is cleared before the
    // second call.
    problems.clear();
    EXPECT_TRUE(
        informer::readSchemaColumns(platform::nativeToWindowsPath(empty.path()), problems).empty());
    EXPECT_EQ(problems, L"");
}

} // namespace
