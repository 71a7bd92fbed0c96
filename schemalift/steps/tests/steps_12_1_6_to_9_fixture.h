// The panel database before the 12.1.6 to 12.1.9 steps: the pre-upgrade fixture with the
// product's schema files in the test's product root, and the statements and errors the steps log.
#pragma once

#include "schemalift/machinery/tests/machinery_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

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

    // Tables the earlier steps give another form, in the form 12.1.6 meets (ids still signed or
    // nullable, the module release as text), holding values its redefinitions must keep.
    void bringTablesToTheirFormBefore12_1_6() {
        admin().executeScript(R"sql(
DROP TABLE admin_aliases;
CREATE TABLE admin_aliases (id int(10) unsigned NOT NULL AUTO_INCREMENT,
  login varchar(64) NOT NULL, account_id int(11) DEFAULT NULL, PRIMARY KEY (id)) DEFAULT CHARSET=utf8;
INSERT INTO admin_aliases (account_id, login) VALUES (7, 'it''s \\ <me> & ü');
DROP TABLE Modules;
CREATE TABLE Modules (id int(10) unsigned NOT NULL AUTO_INCREMENT, name varchar(255) NOT NULL,
  `release` varchar(30) NOT NULL DEFAULT '', PRIMARY KEY (id)) DEFAULT CHARSET=utf8;
INSERT INTO Modules (name, `release`) VALUES ('firewall', '12');
DELETE FROM ModuleSettings;
INSERT INTO ModuleSettings VALUES (1, 'banner', 'it''s \\ <b>&amp;</b>\r\nGrüße'), (1, 'unset', NULL);
DROP TABLE password_secrets;
CREATE TABLE password_secrets (type int(11) NOT NULL, id int(11) NOT NULL,
  created datetime DEFAULT NULL, secret varchar(255) NOT NULL, PRIMARY KEY (type, id))
  DEFAULT CHARSET=utf8;
)sql");
    }

    // Additional domains (webspace_id names their webspace's domain), their pool bindings and a
    // domain plan that has the pool property already: 5001 is hosted in webspace 1, which has
    // two pools; 5002 has no hosting; 5003's webspace has no pool; 5004 is bound already.
    void addPoolBindingCases() {
        admin().executeScript(R"sql(
INSERT INTO domains (id, cr_date, name, displayName, status, htype, cl_id, webspace_id) VALUES
  (5001, '2012-01-01', 'addon.example.com', 'add''on <&>', 0, 'vrt_hst', 3, 1),
  (5002, '2012-01-01', 'parked.example.com', NULL, 0, 'none', 3, 1),
  (5003, '2012-01-01', 'addon.xn--mller-kva.example', 'müller 🎉 addon', 0, 'vrt_hst', 3, 2),
  (5004, '2012-01-01', 'bound.example.com', NULL, 0, 'vrt_hst', 3, 1);
INSERT IGNORE INTO IisAppPoolDomains (poolId, domainId) VALUES (1, 1), (2, 1), (7, 5004);
INSERT INTO Templates (id, owner_id, name, type) VALUES (5001, 1, 'Has the pool property', 'domain');
INSERT INTO TmplData VALUES (5001, 'iis_app_pool_addons', 'true');
)sql");
    }
    static constexpr const char* kNewBindings =
        "select domainId, poolId from IisAppPoolDomains where domainId > 5000 order by 1, 2";

    std::vector<Row> rows(const std::string& sql) { return admin().rows(sql); }

    // The misc settings, as (param, val): the redefinition of misc.val keeps every one (values
    // its new definition cannot hold refuse its block).
    std::vector<Row> keptMiscValues() { return rows("select param, val from misc order by param"); }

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
