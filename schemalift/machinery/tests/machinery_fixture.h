// The panel around the table machinery: the test's database, the installation, the management
// service and a product root whose admin\db folder receives the schema files a test writes.
#pragma once

#include "runtime/text.h"
#include "schemalift/machinery/schema_file.h"
#include "tests/harness/capturing_log.h"
#include "tests/harness/panel.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tovix::test {

inline std::wstring w(const std::string& text) {
    return wstr(text, CP_UTF8);
}

class MachineryTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        std::filesystem::create_directories(productRoot() + "/admin/db");
        std::filesystem::create_directories(productRoot() + "/PrivateTemp");
        registry->write(installationRegistryText() +
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n"
                        "\"PRODUCT_ROOT_D\"=\"" +
                        productRoot() + "\"\n");
        auto settings = serviceSettings();
        settings[L"PRODUCT_ROOT_D"] = w(productRoot());
        restartService(settings, {{L"pwd", w(mariaDbServer().password)}});
        log = std::make_unique<CapturingLogHandler>();
    }
    void TearDown() override {
        log.reset();
        PanelTest::TearDown();
    }

    // One product root per process (the program reads its root once), removed at exit.
    static const std::string& productRoot() {
        static const ScopedTempDir root;
        return root.path();
    }

    // Writes the schema file and makes it the running step's.
    void useSchema(const std::string& name, const std::string& tables) {
        std::ofstream(productRoot() + "/admin/db/" + name, std::ios::binary)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tovixdb version=\"7.6\">\n"
            << tables << "</tovixdb>\n";
        currentSchemaFile = w(name);
    }

    // The statements the machinery logged ("SQL: " lines), in order.
    std::vector<std::wstring> statements() const {
        std::vector<std::wstring> found;
        for (const auto& text : log->texts())
            if (text.rfind(L"SQL: ", 0) == 0)
                found.push_back(text.substr(5));
        return found;
    }
    std::vector<std::wstring> errors() const {
        std::vector<std::wstring> found;
        for (const auto& message : log->messages())
            if (message.level >= LogLevel::Error)
                found.push_back(message.text);
        return found;
    }

    std::unique_ptr<CapturingLogHandler> log;
};

} // namespace tovix::test
