// Moving the panel database to another MySQL server or database, and exporting or importing it
// as table XML. The upgrade program's --switch-tovix-database, --import, --export and
// --update-service-dependencies commands call these.
#pragma once

#include "platform/win_types.h"

#include <string>
#include <vector>

// What a switch changes outside the databases: the management-service settings and the
// services. The default writes through the management-service client and controls the
// platform's services; tests put their own in place with setSwitchEnvironment.
class SwitchEnvironment {
public:
    virtual ~SwitchEnvironment() = default;
    virtual void setSetting(const std::wstring& name, const std::wstring& value);
    virtual void setDatabasePassword(const std::wstring& password);
    virtual void setStartupMode(const std::wstring& service, DWORD startType);
    // Starts or stops the service; stopping stops its active dependents first and appends
    // them, in the order they were reached, to stopped when it is given.
    virtual void startStopService(const std::wstring& service, bool start,
                                  std::vector<std::wstring>* stopped);
    // Whether the service is known and stopped (false when it cannot be queried).
    virtual bool serviceStopped(const std::wstring& service);
};

SwitchEnvironment& switchEnvironment();
// Replaces the environment (null restores the default); returns the previous one.
SwitchEnvironment* setSwitchEnvironment(SwitchEnvironment* environment);

class VDatabaseSwitch {
public:
    // Writes every table of the panel database to a new file that replaces the file once
    // complete (see platform/file_replacement.h); the export folders that killed switches left
    // are removed first.
    static void ExportDataTo(const std::wstring& dataFile);
    // Builds the schema of the configured database from schemaFile and loads the rows of
    // dataFile (either may be empty). Both files are read whole first: one that is not
    // well-formed table XML to its end is refused, naming it, before anything is dropped.
    static void ImportFrom(const std::wstring& schemaFile, const std::wstring& dataFile);
    // Exports the panel database, builds the new one on the given server from schemeFile (with
    // the admin account, when one is given, the database and its user are created first), loads
    // the exported rows, stores the new connection settings and restarts the management
    // service. A failure after the export leaves (or writes back) the old settings and restarts
    // the service on them. When the import failed, its cause is logged and the export is
    // removed if the old database still exports exactly the same, else kept and its path
    // logged.
    // The database the panel uses now cannot be the new one, unless a switch to it stopped
    // after its import, while it stored the new settings or restarted the service: the same
    // command then stores the settings and restarts the service (a record of the switch in
    // progress, kept in the private temporary folder, tells). The export folders that killed
    // switches left there are removed first.
    static void SwitchDb(const std::wstring& host, const std::wstring& dbName,
                         const std::wstring& login, const std::wstring& password,
                         const std::wstring& port, const std::wstring& schemeFile,
                         const std::wstring& conLogin, const std::wstring& conPassword);
};

// When the database is on the product's own SQL server (host "localhost" and its port, any
// letter case), sets that service to start automatically and starts it.
void startProductSqlServer(const std::wstring& host, const std::wstring& port,
                           const std::wstring& sqlServerPort);
// The same for the configured database host and ports.
void startProductSqlServer();
// Starts the management service when it is registered and stopped (a switch killed while it
// restarted the service leaves it so), and waits until it answers: the panel's settings come
// from it alone.
void startManagementServiceIfStopped();
// Stops each service with its active dependents, starts each again, then the dependents.
void restartServices(const std::vector<std::wstring>& names);
