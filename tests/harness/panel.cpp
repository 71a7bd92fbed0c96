/*
 * Builds the PanelTest fixture on top of MariaDbTest. SetUp first lets the base create the scratch
 * database, the TOVIX_DB_* variables and the admin connection. It then adds a TMP folder of the
 * test's own, the registry holding INSTALLDIR, and finally the service process, which gets the
 * server's host, port, database and login, with the password under "pwd". TearDown undoes these in
 * reverse: it stops the service before the registry and folder go, and drops the database last.
 */
#include "tests/harness/panel.h"

#include "runtime/text.h"

namespace tovix::test {

namespace {

std::wstring w(const std::string& text) {
    return wstr(text, CP_UTF8);
}

} // namespace

std::string installationRegistryText() {
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\TOVIX\\Installer\\TovixCP]\n"
           "\"INSTALLDIR\"=\"C:\\\\Program Files\\\\Tovix\\\\\"\n";
}

std::map<std::wstring, std::wstring> PanelTest::serviceSettings() {
    const auto& server = mariaDbServer();
    return {{L"TOVIX_DATABASE_PROVIDER_NAME", L"MySQL"},
            {L"MySQL_DB_HOST", w(server.host)},
            {L"MySQL_DB_PORT", std::to_wstring(server.port)},
            {L"mySQLDBName", w(databaseName())},
            {L"TOVIX_DATABASE_LOGIN", w(server.login)}};
}

void PanelTest::SetUp() {
    MariaDbTest::SetUp();
    temporary_ = std::make_unique<ScopedTempDir>();
    temporaryVariable_ = std::make_unique<ScopedEnv>("TMP", temporary_->path());
    registry = std::make_unique<ScopedRegistry>(installationRegistryText());
    // The service starts last, once the registry and TMP exist; databaseName() inside
    // serviceSettings() needs MariaDbTest::SetUp to have run.
    restartService(serviceSettings(), {{L"pwd", w(mariaDbServer().password)}});
}

void PanelTest::TearDown() {
    // The service goes first so it no longer uses the registry, TMP or database while they are
    // removed.
    service_.reset();
    cleared_.clear();
    registry.reset();
    temporaryVariable_.reset();
    temporary_.reset();
    MariaDbTest::TearDown();
}

void PanelTest::restartService(const std::map<std::wstring, std::wstring>& settings,
                               const std::map<std::wstring, std::wstring>& passwords,
                               const std::map<std::wstring, std::wstring>& components) {
    // The running process is ended before the new one is built, so two services never overlap.
    service_.reset();
    tovixsrv::ServiceProcess::Config config;
    config.settings.insert(settings.begin(), settings.end());
    config.passwords.insert(passwords.begin(), passwords.end());
    config.components.insert(components.begin(), components.end());
    service_ = std::make_unique<tovixsrv::ServiceProcess>(config);
}

void PanelTest::useServiceParameters() {
    // Each removal is kept in cleared_ so that TearDown puts the variables back.
    for (const char* name : {"TOVIX_DB_HOST", "TOVIX_DB_PORT", "TOVIX_DB_NAME", "TOVIX_DB_LOGIN",
                             "TOVIX_DB_PASSWD", "TOVIX_DB_SOCK"})
        cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
}

} // namespace tovix::test
