// The process-wide client of the management service: settings, passwords, product paths and
// component information. The pipe is "\\.\pipe\" + the value kdxpipe of the configuration key
// (or "kdxpipe" itself).
#pragma once

#include "sysint/vpipechannel.h"

#include <cstddef>
#include <string>

// The longest value the management service takes and serves, in UTF-16 units as it travels
// (characters, but two for one beyond U+FFFF).
constexpr std::size_t maxServiceValueLength = 65536;

// Why the value of name cannot travel to or from the management service; empty when it can.
std::wstring serviceValueProblem(const std::wstring& name, const std::wstring& value);

class TovixSrvClient : public vpipechannel::client {
public:
    // The instance, connected on the first call; a failed connection is tried again next time.
    static TovixSrvClient& getInstance();

    std::wstring componentInfo(const std::wstring& package, int flag);
    std::wstring getPassword(const std::wstring& name);
    std::wstring getString(const std::wstring& name);
    // The setters do not learn whether the service took the value; a value longer than
    // maxServiceValueLength is refused before it is sent.
    void setPassword(const std::wstring& name, const std::wstring& value);
    void setString(const std::wstring& name, const std::wstring& value);

    std::wstring getDatabasePassword() { return getPassword(L"pwd"); }
    void setDatabasePassword(const std::wstring& value) { setPassword(L"pwd", value); }

    TovixSrvClient();
};

// getString on the instance; the default when anything fails, the connection included.
std::wstring getStringWithDefault(const std::wstring& name, const std::wstring& defaultValue);
// getString made a normal path without trailing separators.
std::wstring getPathSetting(const std::wstring& name);

std::wstring getMySqlDbHost();          // MySQL_DB_HOST, else "localhost"
std::wstring getDatabaseLogin();        // TOVIX_DATABASE_LOGIN, else "admin"
std::wstring getDatabaseName();         // mySQLDBName, else "kdx"
std::wstring getMySqlDbPort();          // MySQL_DB_PORT, else "8306"
std::wstring getMySqlPort();            // MYSQL_PORT, else "8306"
std::wstring getDatabaseProviderName(); // TOVIX_DATABASE_PROVIDER_NAME, else "MySQL"
std::wstring getDatabasePassword();     // raises when the service cannot answer
std::wstring getPanelVersion();         // raises when the service cannot answer
// PRODUCT_ROOT_D, read once per process after the first success.
std::wstring getProductRoot();
std::wstring getAdminDir();
std::wstring getAdminBinDir();
std::wstring getAdminBin64Dir();
std::wstring getComponentInfo(const std::wstring& package);
