// The six commands of the upgrader, in the order they are matched and listed.
#include "schemalift/schemalift_app.h"

#include "database/database_switch.h"
#include "database/mysql_provider.h"
#include "runtime/own_folder.h"
#include "runtime/vexception.h"
#include "runtime/vfilename.h"
#include "schemalift/errors_tracker.h"
#include "schemalift/run_lock.h"
#include "schemalift/settings_backup.h"
#include "schemalift/step_table.h"
#include "schemalift/upgrade_history.h"
#include "sysint/tovix_srv_client.h"

#include <memory>

namespace {

[[noreturn]] void refuse(const std::wstring& message) {
    throw vexception(message, VPLACE(L"", "schemalift::go"));
}

// A version option that is not a version would silently select every step or none. An empty
// from-version is the one exception: it is lower than every version, so every step up to the
// to-version runs.
enum class EmptyVersion { refused, lowest };

std::wstring versionOption(const Params& options, const wchar_t* name, EmptyVersion empty) {
    const std::wstring value = options.get(name);
    if (value.empty() && empty == EmptyVersion::lowest)
        return value;
    if (!isVersionText(value))
        refuse(std::wstring(name) + L" '" + value + L"' is not a version");
    return value;
}

int upgrade(const Params& options) {
    const std::wstring fromVersion =
        versionOption(options, L"--from-version", EmptyVersion::lowest);
    const std::wstring toVersion = versionOption(options, L"--to-version", EmptyVersion::refused);
    RunLock lock(L"upgrading");
    if (!options.has(L"--no-backup"))
        backupSettings();
    // A step decides from what it reads: never from rows of a killed run's transaction, which
    // the server may still be rolling back.
    MySQLDatabaseProvider::setSessionIsolation(MySQLDatabaseProvider::Isolation::readCommitted);
    return runUpgradeSteps(fromVersion, toVersion, lock);
}

int saveUpgradeHistory(const Params& options) {
    const RunLock lock(L"recording the upgrade history of");
    return saveUpgradeHistoryTracked(options.get(L"--version", false, L""),
                                     options.get(L"--mu-version", false, L""));
}

int switchDatabase(const Params& options) {
    const RunLock lock(L"switching");
    // A switch killed while the service was stopped: the settings below come from it.
    startManagementServiceIfStopped();
    const std::wstring schemaFile = VFileName::combine(getAdminDir(), L"db\\kdxdb.xml");
    const std::wstring adminLogin = options.get(L"--admin-login", false, L"");
    const std::wstring adminPassword = options.get(L"--admin-password", false, L"");
    const std::wstring port = options.get(L"--port", false, L"");
    const std::wstring host = options.get(L"--host");
    const std::wstring database = options.get(L"--db");
    const std::wstring login = options.get(L"--login");
    const std::wstring password = options.get(L"--password");
    // Rows the new database refuses are logged; they make the switch fail.
    return runTracked([&] {
        VDatabaseSwitch::SwitchDb(host, database, login, password, port, schemaFile, adminLogin,
                                  adminPassword);
    });
}

int importTables(const Params& options) {
    const std::wstring schemaFile = options.get(L"--schema-file", false, L"");
    const std::wstring dataFile = options.get(L"--data-file", false, L"");
    if (schemaFile.empty() && dataFile.empty())
        refuse(L"Option --schema-file or --data-file is not specified.");
    startProductSqlServer(); // before the lock: the lock asks the server
    const RunLock lock(L"importing");
    // Rows the database refuses are logged and skipped; they make the import fail.
    return runTracked([&] { VDatabaseSwitch::ImportFrom(schemaFile, dataFile); });
}

int exportTables(const Params& options) {
    const RunLock lock(L"exporting");
    const std::wstring dataFile = options.get(L"--data-file");
    refuseForeignFolderOf(dataFile); // the database must not land where another user rules
    VDatabaseSwitch::ExportDataTo(dataFile);
    return 0;
}

int updateServiceDependencies(const Params& /*options*/) {
    startProductSqlServer();
    return 0;
}

const SchemaLiftCommand kCommands[] = {
    {L"--upgrade", L"--from-version\0--to-version\0", L"--no-backup\0", true, upgrade},
    {L"--save-upgrade-history", nullptr, L"--version\0--mu-version\0", true, saveUpgradeHistory},
    {L"--switch-tovix-database", L"--host\0--db\0--login\0--password\0",
     L"--admin-login\0--admin-password\0--port\0", true, switchDatabase},
    {L"--import", nullptr, L"--schema-file\0--data-file\0", true, importTables},
    {L"--export", L"--data-file\0", nullptr, true, exportTables},
    {L"--update-service-dependencies", nullptr, nullptr, false, updateServiceDependencies},
};

} // namespace

std::span<const SchemaLiftCommand> schemaLiftCommands() {
    return kCommands;
}
