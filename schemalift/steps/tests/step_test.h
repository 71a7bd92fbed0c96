// A step run on the pre-upgrade panel database: the machinery's panel (database, installation,
// management service, product root) with the product's schema files in its admin\db folder, and
// the panel database loaded from its fixture scripts.
#pragma once

#include "schemalift/machinery/tests/machinery_fixture.h"

#include <gtest/gtest.h>

#include <regex>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tovix::test {

class StepTest : public MachineryTest {
protected:
    void SetUp() override {
        MachineryTest::SetUp();
        for (const auto& entry : std::filesystem::directory_iterator(TOVIX_PRODUCT_DIR "/admin/db"))
            if (entry.path().extension() == ".xml")
                std::filesystem::copy_file(
                    entry.path(), productRoot() + "/admin/db/" + entry.path().filename().string(),
                    std::filesystem::copy_options::overwrite_existing);
        loadPreUpgradeDatabase(admin());
    }

    // Every row of each table, ordered by all columns: what a second run must leave as it is.
    std::map<std::string, std::vector<Row>> snapshot(const std::vector<std::string>& tables) {
        std::map<std::string, std::vector<Row>> rows;
        for (const auto& table : tables) {
            const auto columns = admin().rows("select count(*) from information_schema.columns "
                                              "where table_schema = database() and table_name = '" +
                                              table + "'");
            std::string order = "1";
            for (int i = 2; i <= std::stoi(*columns.at(0).at(0)); ++i)
                order += ", " + std::to_string(i);
            rows[table] = admin().rows("select * from `" + table + "` order by " + order);
        }
        return rows;
    }

    // The statements logged since the last call, compared with the expected list kept beside the
    // test (one statement a line, line breaks inside a statement written as "\n"). With
    // TOVIX_WRITE_EXPECTED set the list is written instead, for review.
    void expectStatements(const std::string& expectedFile) {
        const std::string path = std::string(TOVIX_STEPS_EXPECTED_DIR "/") + expectedFile;
        std::string logged;
        for (const auto& statement : statements()) {
            std::string line = cstr(statement, CP_UTF8);
            for (size_t at = 0; (at = line.find('\n', at)) != std::string::npos; at += 2)
                line.replace(at, 1, "\\n");
            // A conversion's attempt is named by a new id each time.
            line = std::regex_replace(line, std::regex("; attempt [0-9a-f-]{36}"),
                                      "; attempt <attempt>");
            logged += line + "\n";
        }
        log->clear();
        if (std::getenv("TOVIX_WRITE_EXPECTED")) {
            std::ofstream(path, std::ios::binary) << logged;
            return;
        }
        std::ifstream file(path, std::ios::binary);
        ASSERT_TRUE(file) << "no expected statements in " << path;
        std::stringstream expected;
        expected << file.rdbuf();
        EXPECT_EQ(logged, expected.str()) << "statements differ from " << path;
    }
};

} // namespace tovix::test
