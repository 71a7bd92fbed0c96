// The panel database before the 12.1.6 to 12.1.9 steps: the pre-upgrade fixture with the
// product's schema files in the test's product root, and the statements and errors the steps log.
#pragma once

#include "schemalift/machinery/tests/machinery_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tovix::test {

class Steps12_1Test : public MachineryTest {
protected:
    void SetUp() override {
        MachineryTest::SetUp();
        for (const char* name : {"kdxdb_12_1_8.xml", "kdxdb_12_1_9.xml"})
            std::filesystem::copy_file(std::string(PRODUCT_DB_DIR) + "/" + name,
                                       productRoot() + "/admin/db/" + name,
                                       std::filesystem::copy_options::overwrite_existing);
        loadPreUpgradeDatabase(admin());
    }

    // The statements expected of a run, one a line, kept beside the test. With
    // TOVIX_WRITE_EXPECTED set, the file is written from the statements logged so far instead
    // (review the change before committing it).
    std::vector<std::wstring> expectedStatements(const std::string& name) const {
        const std::string path = std::string(EXPECTED_DIR) + "/" + name;
        if (std::getenv("TOVIX_WRITE_EXPECTED")) {
            std::ofstream out(path, std::ios::binary);
            for (const auto& line : statements())
                out << cstr(line, CP_UTF8) << "\n";
        }
        std::ifstream in(path, std::ios::binary);
        EXPECT_TRUE(in) << path;
        std::vector<std::wstring> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(w(line));
        return lines;
    }

    std::vector<Row> rows(const std::string& sql) { return admin().rows(sql); }

    // type, nullability, default and extra of a column, as the server reports them.
    Row column(const std::string& table, const std::string& name) {
        auto found = rows("select column_type, is_nullable, column_default, extra from "
                          "information_schema.columns where table_schema = database() and "
                          "table_name = lower('" +
                          table + "') and column_name = '" + name + "'");
        return found.empty() ? Row{} : found.front();
    }
    bool tableExists(const std::string& table) {
        return admin().value("select count(*) from information_schema.tables where table_schema = "
                             "database() and table_name = lower('" +
                             table + "')") == "1";
    }
};

} // namespace tovix::test
