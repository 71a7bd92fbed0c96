// What a KDXDatabase needs around the test's database: the installation value INSTALLDIR in a
// registry of the test's own, and the management service (tovixsrv, run as a process)
// naming the provider and serving the connection parameters of the private server.
//
//     class MyTest : public tovix::test::PanelTest {};
//     TEST_F(MyTest, Something) { KDXDatabase db; db.execute(L"..."); }
//
// The TOVIX_DB_* variables point at the test's database as well (MariaDbTest); a test that
// wants the parameters from the service removes them with useServiceParameters().
#pragma once

#include "standins/tovixsrv/harness.h"
#include "tests/harness/mariadb.h"
#include "tests/support/scoped_registry.h"

#include <map>
#include <memory>
#include <string>

namespace tovix::test {

// The registry text of the installation value, ready for ScopedRegistry.
std::string installationRegistryText();

class PanelTest : public MariaDbTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The settings SetUp gives the service: provider "MySQL" and the host, port, database and
    // login of the test's database (the password is the service password "pwd").
    std::map<std::wstring, std::wstring> serviceSettings();
    // Runs the service again with other settings, passwords and component versions.
    void restartService(const std::map<std::wstring, std::wstring>& settings,
                        const std::map<std::wstring, std::wstring>& passwords,
                        const std::map<std::wstring, std::wstring>& components = {});
    // Removes every TOVIX_DB_* variable for the rest of the test.
    void useServiceParameters();

    std::unique_ptr<ScopedRegistry> registry;

private:
    // The test's own temporary folder (TMP): the private temporary files of a program run
    // without a product root, and the records kept there, are never another test's.
    std::unique_ptr<ScopedTempDir> temporary_;
    std::unique_ptr<ScopedEnv> temporaryVariable_;
    std::unique_ptr<tovixsrv::ServiceProcess> service_;
    std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

} // namespace tovix::test
