// A panel database holding the key pair tables, a product root with the public key folder, and
// readers of the stored rows.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test_support.h"
#include "tests/harness/panel.h"
#include "tests/support/scoped_registry.h"
#include <memory>

namespace dumpseal_test {

// Builds on PanelTest, whose admin() reaches the database. Each test gets fresh key tables and its
// own product root, with PRODUCT_ROOT_D pointing at it.
class KeypairDbTest : public tovix::test::PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        // Runs after the base SetUp, because it uses admin().
        createKeyTables();
        // The process id and test name keep concurrent runs and different tests out of each
        // other's folders.
        root_ = std::filesystem::temp_directory_path() /
                ("dumpseal-db-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left from an earlier run with the same name.
        std::filesystem::remove_all(root_);
        // admin/htdocs is where bu_pubkey.txt is expected; publicKeyFile reads it from there.
        std::filesystem::create_directories(root_ / "admin" / "htdocs");
        std::filesystem::create_directories(root_ / "QMT");
        std::filesystem::copy_file(DUMPSEAL_PRODUCT_DIR "/QMT/log4cpp.properties",
                                   root_ / "QMT" / "log4cpp.properties");
        productRoot_ = std::make_unique<tovix::test::ScopedEnv>("PRODUCT_ROOT_D", root_.string());
    }
    void TearDown() override {
        // The variable is restored before its folder is deleted.
        productRoot_.reset();
        std::filesystem::remove_all(root_);
        PanelTest::TearDown();
    }

    // (Re)creates empty key tables, without the triggers a test put on them.
    void createKeyTables() {
        // Both tables are dropped so the schema file can create them again.
        admin().execute("DROP TABLE IF EXISTS misc, certificates");
        const std::string schema =
            readFile(std::filesystem::path(DUMPSEAL_FIXTURES) / "keypair_tables.sql");
        std::string statement;
        std::istringstream lines(schema);
        // Lines starting with "--" are skipped. The other lines build up until one ends in ';',
        // and then that statement is sent on its own. Trailing text with no ';' is never run.
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("--", 0) == 0)
                continue;
            statement += line + "\n";
            if (!line.empty() && line.back() == ';') {
                admin().execute(statement);
                statement.clear();
            }
        }
    }

    std::string certId() {
        return admin().value("SELECT val FROM misc WHERE param='bu_cert_id'").value_or("<none>");
    }
    std::string certificateCount() {
        return admin().value("SELECT COUNT(*) FROM certificates").value_or("");
    }
    // Reads one column of the certificates row that bu_cert_id points to, or "<null>" if there is
    // none. The name is put into the SQL as it stands, so an expression such as CONCAT(...) also
    // works.
    std::string column(const std::string& name) {
        return admin()
            .value("SELECT " + name + " FROM certificates WHERE id=" + certId())
            .value_or("<null>");
    }
    std::string publicKeyFile() const {
        return readFile(root_ / "admin" / "htdocs" / "bu_pubkey.txt");
    }
    std::string path(const std::string& name) const { return (root_ / name).string(); }

    std::filesystem::path root_;
    std::unique_ptr<tovix::test::ScopedEnv> productRoot_;
};

} // namespace dumpseal_test
