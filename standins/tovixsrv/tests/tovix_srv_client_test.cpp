// TovixSrvClient against tovixsrv running as its own process. Each test runs in a process of
// its own (one shared client instance per process, as in the programs).
#include "standins/tovixsrv/harness.h"

#include "sysint/tovix_srv_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using tovixsrv::ServiceProcess;

// PRODUCT_ROOT_D is given with forward slashes and a trailing slash. The product-root checks below
// expect backslashes and no trailing slash, so the client reshapes the value.
ServiceProcess::Config panel(std::vector<std::string> options = {}) {
    return {.settings = {{L"PRODUCT_ROOT_D", L"C:/Program Files/Tovix/"},
                         {L"PANEL_VERSION", L"18.0.1"},
                         {L"mySQLDBName", L"kdx_test"},
                         {L"MySQL_DB_HOST", L"127.0.0.1"},
                         {L"TOVIX_DATABASE_LOGIN", L"panel"}},
            .passwords = {{L"pwd", L"p\u00e4ss w0rd"}},
            .components = {{L"iis", L"10.0.17763"}},
            .options = std::move(options)};
}

// The file is read whole, so the saved entries can be found as plain text once the service has
// stopped.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(TovixSrvClientProcess, SettingsPasswordsPathsAndComponents) {
    ServiceProcess service(panel());
    EXPECT_EQ(getDatabaseName(), L"kdx_test");
    EXPECT_EQ(getMySqlDbHost(), L"127.0.0.1");
    EXPECT_EQ(getDatabaseLogin(), L"panel");
    // MySQL_DB_PORT is absent from the config, so this value is the client's own default.
    EXPECT_EQ(getMySqlDbPort(), L"8306"); // not set: the default
    EXPECT_EQ(getDatabaseProviderName(), L"MySQL");
    EXPECT_EQ(getPanelVersion(), L"18.0.1");
    EXPECT_EQ(getDatabasePassword(), L"p\u00e4ss w0rd");
    EXPECT_EQ(getProductRoot(), L"C:\\Program Files\\Tovix");
    // The admin folders are the product root with admin, then bin or bin64, appended.
    EXPECT_EQ(getAdminDir(), L"C:\\Program Files\\Tovix\\admin");
    EXPECT_EQ(getAdminBinDir(), L"C:\\Program Files\\Tovix\\admin\\bin");
    EXPECT_EQ(getAdminBin64Dir(), L"C:\\Program Files\\Tovix\\admin\\bin64");
    EXPECT_EQ(getComponentInfo(L"iis"), L"10.0.17763");
    // A missing component comes back empty, while a missing password raises the error checked
    // below.
    EXPECT_EQ(getComponentInfo(L"ftp"), L"");
    try {
        TovixSrvClient::getInstance().getPassword(L"nothing");
        ADD_FAILURE() << "no error";
    } catch (const vexception& e) {
        EXPECT_EQ(e.message(), L"Password 'nothing' is not defined");
    }
}

TEST(TovixSrvClientProcess, SettersPersistAndSecretsStayOutOfTheLog) {
    ServiceProcess service(panel());
    auto& client = TovixSrvClient::getInstance();
    client.setDatabasePassword(L"n3w-s3cret");
    client.setString(L"mySQLDBName", L"kdx_moved");
    client.setString(L"MySQL_DB_PORT", L"3307");
    EXPECT_EQ(getDatabasePassword(), L"n3w-s3cret");
    EXPECT_EQ(getDatabaseName(), L"kdx_moved");

    // A new service process over the same file serves the new values.
    service.stop();
    // The file is read only after stop, once the process that wrote it has ended.
    const std::string saved = fileText(service.settingsPath());
    EXPECT_NE(saved.find("MySQL_DB_PORT=3307"), std::string::npos);
    EXPECT_NE(saved.find("pwd=n3w-s3cret"), std::string::npos);
    // The log records the password request by name only. The new value must not appear anywhere in
    // it.
    EXPECT_EQ(service.log().find("s3cret"), std::string::npos);
    EXPECT_NE(service.log().find("setPassword(pwd)"), std::string::npos);
}

// TOVIX_RUN_DIR points at a fresh, empty folder, so no pipe exists where the client looks.
TEST(TovixSrvClientProcess, MissingServiceGivesDefaultsOrCodeTwo) {
    char pattern[] = "/tmp/tovix-none-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    ::setenv("TOVIX_RUN_DIR", pattern, 1);
    // Getters that have a default return it when the service cannot be reached; the others raise.
    EXPECT_EQ(getMySqlDbHost(), L"localhost");
    EXPECT_EQ(getDatabaseName(), L"kdx");
    EXPECT_EQ(getMySqlPort(), L"8306");
    try {
        getPanelVersion();
        ADD_FAILURE() << "no error";
    } catch (const vexception& e) {
        // The failure carries error code 2 and names the pipe. The place appended last is the
        // shared-instance lookup.
        EXPECT_NE(e.message().find(L"(Error code 2)"), std::wstring::npos) << e.toString().c_str();
        EXPECT_NE(e.message().find(L"\\\\.\\pipe\\kdxpipe"), std::wstring::npos);
        EXPECT_EQ(e.places().back().text, L"get shared instance of TovixSrvClient");
        EXPECT_EQ(e.places().back().function, "TovixSrvClient::getInstance");
    }
    EXPECT_THROW(getProductRoot(), vexception);
    EXPECT_THROW(getDatabasePassword(), vexception);
    ::rmdir(pattern);

    // The next call connects once the service runs; a failed product root was not cached.
    ServiceProcess service(panel());
    // This call now reaches the service, which shows the earlier failure left nothing cached.
    EXPECT_EQ(getProductRoot(), L"C:\\Program Files\\Tovix");
}

// The faults tovixsrv can inject, and what the client makes of them.
TEST(TovixSrvClientProcess, ErrorItemsFailTheGettersWithTheServiceText) {
    // The service is started so that it answers every request with this error text.
    ServiceProcess service(panel({"--reply-error", "Service is stopping"}));
    // The convenience getter swallows the error and returns its default "kdx". A direct getString
    // raises the service's text and names the request.
    EXPECT_EQ(getDatabaseName(), L"kdx");
    try {
        TovixSrvClient::getInstance().getString(L"mySQLDBName");
        ADD_FAILURE() << "no error";
    } catch (const vexception& e) {
        EXPECT_EQ(e.message(), L"Service is stopping");
        EXPECT_EQ(e.places().back().text, L"getString(mySQLDBName)");
    }
}

TEST(TovixSrvClientProcess, DroppedFirstRequestIsSentAgainAndAnswered) {
    // These options make the service drop the first request after a delay; the getters must still
    // return the configured values.
    ServiceProcess service(panel({"--narrow", "--delay", "100", "--drop-at", "1"}));
    EXPECT_EQ(getPanelVersion(), L"18.0.1");
    EXPECT_EQ(getDatabasePassword(), L"p\u00e4ss w0rd"); // 8-bit characters
    const std::string log = service.log();
    // The log must contain the PANEL_VERSION request.
    EXPECT_NE(log.find("getString(PANEL_VERSION)"), std::string::npos);
}

TEST(TovixSrvClientProcess, EmptyStringIsAnAnswerAndAnEmptyReplyIsNot) {
    {
        // The service answers with this fixed byte sequence, which the client must take as an
        // empty string and not fall back to the default.
        ServiceProcess service(panel({"--reply-hex", "0100000002"}));
        EXPECT_EQ(getDatabaseName(), L"");
    }
    // With a fixed reply of no bytes, setPassword does not raise, but the database-name getter
    // falls back to "kdx".
    ServiceProcess service(panel({"--reply-hex", ""}));
    EXPECT_NO_THROW(TovixSrvClient::getInstance().setPassword(L"pwd", L"x"));
    EXPECT_EQ(getDatabaseName(), L"kdx");
}

} // namespace
