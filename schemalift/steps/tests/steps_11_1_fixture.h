// The panel database before the 11.1 steps: the pre-upgrade fixture with the product's schema
// files in the test's product root, and the statements and errors the steps log.
#pragma once

#include "schemalift/machinery/tests/machinery_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tovix::test {

class Steps11_1Test : public MachineryTest {
protected:
    void SetUp() override {
        MachineryTest::SetUp();
        for (const auto& entry : std::filesystem::directory_iterator(PRODUCT_DB_DIR))
            if (entry.path().extension() == ".xml")
                std::filesystem::copy_file(
                    entry.path(), productRoot() + "/admin/db/" + entry.path().filename().string(),
                    std::filesystem::copy_options::overwrite_existing);
        loadPreUpgradeDatabase(admin());
    }

    // The tables as 11.1.0 meets them: service nodes of 11.0, no per-node mail settings and no
    // pool links yet.
    void prepareFor11_1_0() {
        admin().executeScript(R"sql(
DROP TABLE ServiceNodes;
CREATE TABLE ServiceNodes (
  id int(10) unsigned NOT NULL AUTO_INCREMENT,
  name varchar(255) CHARACTER SET utf8mb4 DEFAULT NULL,
  remoteIpAddress varchar(255) DEFAULT NULL,
  transport varchar(32) DEFAULT NULL,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8;
INSERT INTO ServiceNodes VALUES (1, 'Management node', NULL, 'local'),
  (2, NULL, '', 'http'), (3, 'Mail ''relay'' <2> & 🎉', '192.0.2.20', 'https');
DROP TABLE MailServerProperties;
DROP TABLE IisAppPoolDomains;
)sql");
    }

    // Buttons of a domain (level 8), one of them naming no domain.
    void addDomainButtons() {
        admin().execute(
            "INSERT INTO custom_buttons VALUES (3, 300, 8, 2, 3, 0, 'Domain ''stats''', "
            "'https://example.com/stats'), (4, 400, 8, 99, 3, 0, NULL, NULL)");
    }

    // The statements expected of a run, one a line, kept beside the test. With
    // TOVIX_WRITE_EXPECTED set, the file is written from the statements logged so far instead
    // (review the change before committing it).
    std::vector<std::wstring> expectedStatements(const std::string& name) const {
        if (std::getenv("TOVIX_WRITE_EXPECTED")) {
            std::ofstream out(std::string(EXPECTED_DIR) + "/" + name, std::ios::binary);
            for (const auto& line : statementLines())
                out << cstr(line, CP_UTF8) << "\n";
        }
        std::ifstream in(std::string(EXPECTED_DIR) + "/" + name, std::ios::binary);
        EXPECT_TRUE(in) << name;
        std::vector<std::wstring> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(w(line));
        return lines;
    }

    // The logged statements with line breaks inside values shown as \n (one statement a line).
    std::vector<std::wstring> statementLines() const {
        std::vector<std::wstring> lines;
        for (std::wstring statement : statements()) {
            for (size_t at = 0; (at = statement.find(L'\n', at)) != std::wstring::npos;)
                statement.replace(at, 1, L"\\n");
            lines.push_back(statement);
        }
        return lines;
    }

    std::vector<Row> rows(const std::string& sql) { return admin().rows(sql); }
    bool tableExists(const std::string& table) {
        return admin().value("select count(*) from information_schema.tables where table_schema = "
                             "database() and table_name = '" +
                             table + "'") == "1";
    }
};

} // namespace tovix::test
