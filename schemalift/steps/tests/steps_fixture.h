// The pre-upgrade panel database with the product's schema files installed, for running the
// upgrade steps on it.
#pragma once

#include "schemalift/machinery/tests/machinery_fixture.h"

#include <filesystem>
#include <string>

namespace tovix::test {

class StepsTest : public MachineryTest {
protected:
    void SetUp() override {
        MachineryTest::SetUp();
        for (const auto& entry : std::filesystem::directory_iterator(TOVIX_PRODUCT_DB_DIR))
            if (entry.path().extension() == ".xml")
                std::filesystem::copy_file(
                    entry.path(), productRoot() + "/admin/db/" + entry.path().filename().string(),
                    std::filesystem::copy_options::overwrite_existing);
        loadPreUpgradeDatabase(admin());
    }

    // The rows of the query, each as its columns joined by "|" (NULL as "NULL"), rows joined by
    // "; ".
    std::string table(const std::string& sql) {
        std::string text;
        for (const Row& row : admin().rows(sql)) {
            if (!text.empty())
                text += "; ";
            for (size_t i = 0; i < row.size(); ++i)
                text += (i ? "|" : "") + row[i].value_or("NULL");
        }
        return text;
    }

    // Serves the "iis" component at the version given (and what the machinery needs).
    void serveIis(const std::wstring& version) {
        auto settings = serviceSettings();
        settings[L"PRODUCT_ROOT_D"] = w(productRoot());
        restartService(settings, {{L"pwd", w(mariaDbServer().password)}}, {{L"iis", version}});
    }
};

} // namespace tovix::test
