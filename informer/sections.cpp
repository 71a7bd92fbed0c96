// The five collection sections, each a list of items in the order they run. The level says
// from which collecting mode on an item runs: 0 brief, 1 middle, 2 full.
#include "informer/caught_text.h"
#include "informer/informer.h"
#include "platform/registry.h"
#include "runtime/file_helpers.h"
#include "runtime/file_names.h"
#include "runtime/registry.h"
#include "runtime/vexception.h"
#include "runtime/vfilename.h"

#include <cxxabi.h>

namespace {

// The installer's key in the 32-bit registry view; its HOMEDIR value gives the folder that
// rollout3.log and patchroll.xml are read from.
constexpr const wchar_t* kInstallerKey = L"SOFTWARE\\Sorbentix\\Installer";
// The largest panel dump that is copied; beyond this size the tables are selected one by one
// instead.
constexpr std::uint64_t kLargestDump = 1073741824; // 1 GiB

// Reads one value of the product's configuration key from the 32-bit registry view.
std::wstring configValue(const wchar_t* name) {
    return registry::getstr(HKEY_LOCAL_MACHINE, registry::configKey, name, registry::view32);
}

// Arguments for "reg query" that print one value of the configuration key into the item's output.
std::wstring configKeyArgument(const wchar_t* value) {
    return L"query " + quoted(L"HKLM\\SOFTWARE\\Tovix\\KDX Config\\Config") + L" /v " + value;
}

// The marker is quoted as it stands: the output path that replaces it may hold blanks.
std::wstring regExportArguments(const std::wstring& key) {
    // /y lets reg overwrite the output file without asking.
    return L"export " + quoted(L"HKLM\\SOFTWARE\\" + key) + L" \"#FILE_PATH_NAME#\" /y";
}

std::wstring sqlArguments(const std::wstring& statement) {
    // The statement runs through querytool's direct SQL mode and is quoted as a single argument.
    return L"--direct-sql --sql=" + quoted(statement);
}

// The tables that are selected one by one when no panel dump could be copied (see
// collectDatabase).
const wchar_t* const kSelectedTables[] = {L"domains",
                                          L"misc",
                                          L"clients",
                                          L"cl_param",
                                          L"DatabaseServers",
                                          L"data_bases",
                                          L"db_users",
                                          L"disk_usage",
                                          L"domainservices",
                                          L"hosting",
                                          L"ip_addresses",
                                          L"ip_pool",
                                          L"IpCollections",
                                          L"IpAddressesCollections",
                                          L"Subscriptions",
                                          L"PlansSubscriptions",
                                          L"SubscriptionProperties",
                                          L"subdomains",
                                          L"sys_users",
                                          L"smb_users",
                                          L"accounts",
                                          L"dns_recs",
                                          L"dns_recs_t",
                                          L"dns_zone",
                                          L"dom_level_usrs",
                                          L"dom_param",
                                          L"domain_aliases",
                                          L"domainservices",
                                          L"dsn",
                                          L"externalWebmails",
                                          L"fileSharingUsers",
                                          L"ftp_users",
                                          L"longtaskparams",
                                          L"longtasks",
                                          L"mail",
                                          L"mail_aliases",
                                          L"mail_drweb",
                                          L"mail_redir",
                                          L"mail_resp",
                                          L"maillists",
                                          L"mn_param",
                                          L"parameters",
                                          L"bigparameters",
                                          L"PhpSettings",
                                          L"PhpSettingsParameters",
                                          L"web_users"};

} // namespace

void Informer::collectSystem() {
    // Collects operating system facts using the platform's own tools.
    sectionName = L"System";
    // On 64-bit Windows, Sysnative is the alias through which a 32-bit process reaches the real
    // System32, which the file system would otherwise redirect for it.
    const std::wstring applicationHost =
        isOSWindows64() ? L"%SystemRoot%\\Sysnative\\inetsrv\\config\\applicationHost.config"
                        : L"%SystemRoot%\\System32\\inetsrv\\config\\applicationHost.config";
    runItem(0, L"System-systeminfo", L"systeminfo", L"", true, false);
    // cmd's set lists the environment variables.
    runItem(1, L"System-set", cmdPath, L"/c set", true, false);
    runItem(0, L"System-ipconfig", L"ipconfig", L"/all", true, false);
    runItem(1, L"System-users", L"net", L"user", true, false);
    runItem(1, L"System-local_groups", L"net", L"localgroup", true, false);
    // "state= all" needs the blank after the equals sign, because sc takes "state=" and "all" as
    // separate words.
    runItem(1, L"System-services", L"sc", L"query state= all", true, false);
    // The installed programs as listed under the Uninstall key, exported through a file.
    runItem(1, L"System-uninstall", L"reg",
            regExportArguments(L"Microsoft\\Windows\\CurrentVersion\\Uninstall"), true, true);
    copyFileItem(2, L"System-applicationHost.config", applicationHost);
    // Each event log item takes the 500 newest events as text; /rd:true reads them newest first.
    runItem(1, L"System-eventlog_application", L"wevtutil.exe",
            L"qe application /c:500 /rd:true /f:text", true, false);
    runItem(2, L"System-eventlog_security", L"wevtutil.exe", L"qe security /c:500 /rd:true /f:text",
            true, false);
    runItem(2, L"System-eventlog_system", L"wevtutil.exe", L"qe system /c:500 /rd:true /f:text",
            true, false);
}

void Informer::collectProduct() {
    sectionName = L"Tovix";
    const std::wstring& r = productRoot;
    const auto at = [&r](const wchar_t* relative) { return VFileName::combine(r, relative); };
    // Folder fragments, one per line, that are left out of the folder copies below; the log copy
    // leaves out one more folder than the ini copy.
    const std::wstring logExcludes = L"\\Databases\\MSSQL\\\n\\var\\apspackages\\\n"
                                     L"\\Mail Servers\\Mail Enable\\Postoffices\\\n"
                                     L"\\Tovix\\billing\\";
    const std::wstring iniExcludes = L"\\Databases\\MSSQL\\\n\\var\\apspackages\\\n"
                                     L"\\Mail Servers\\Mail Enable\\Postoffices\\";
    // The root without trailing slashes, in the form the folder copies take it.
    const std::wstring rootFolder = VFileName::removeTrailingSlashes(r);

    copyFileItem(0, L"Tovix-version", at(L"version"));
    runItem(0, L"Tovix-hostsurvey", at(L"admin\\bin\\hostsurvey.exe"), L"all", true, false);
    runItem(1, L"Tovix-repair_status", at(L"bin\\repair.exe"), L"--all -n", true, false);
    // The installer's home folder, read from the 32-bit registry view.
    const std::wstring h =
        registry::getstr(HKEY_LOCAL_MACHINE, kInstallerKey, L"HOMEDIR", registry::view32);
    copyFileItem(1, L"Tovix-rollout3.log", VFileName::combine(h, L"rollout3.log"));
    copyFileItem(0, L"Tovix-patchroll.xml", VFileName::combine(h, L"patchroll.xml"));
    runItem(1, L"Tovix-components", at(L"admin\\bin\\bundlesetter.exe"), L"--get-type-list", true,
            false);
    copyFileItem(1, L"Tovix-bundlesetter.xml", at(L"admin\\db\\bundlesetter.xml"));
    copyFolderItem(1, L"Tovix-admin_conf", at(L"admin\\conf"), L"admin_conf", L"", L"");
    // Full mode copies every *.log* file found under the whole product folder, outside the
    // excluded folders.
    copyFolderItem(2, L"Tovix-log", rootFolder, L"log", L"*.log*", logExcludes);
    // Below full mode the folder copy above does not run, so the panel's two main logs are copied
    // on their own.
    if (mode < 2) {
        copyFileItem(1, L"Tovix-log-php_error.log", at(L"admin\\logs\\php_error.log"));
        copyFileItem(1, L"Tovix-log-panel.log", at(L"admin\\logs\\panel.log"));
    }
    runItem(1, L"Tovix-PHP_admin_info", at(L"admin\\bin\\php.exe"), L"-i", true, false);
    runItem(1, L"Tovix-PHP_4_info", at(L"Additional\\PHP\\php.exe"), L"-i", true, false);
    runItem(1, L"Tovix-PHP_5_2_info", at(L"Additional\\TovixPHP5\\php.exe"), L"-i", true, false);
    runItem(1, L"Tovix-PHP_5_3_info", at(L"Additional\\TovixPHP53\\php.exe"), L"-i", true, false);
    runItem(1, L"Tovix-PHP_5_4_info", at(L"Additional\\TovixPHP54\\php.exe"), L"-i", true, false);
    copyFolderItem(2, L"Tovix-ini", rootFolder, L"ini", L"*.ini*", iniExcludes);
    copyFolderItem(1, L"Tovix-etc_xml", at(L"etc"), L"etc_xml", L"*.xml", L"");
    // The environment variable in the path is left for cmd to expand; /B /S /ON lists bare paths
    // through all subfolders, ordered by name.
    runItem(1, L"Tovix-crashdumps_list", cmdPath,
            L"/c DIR /B /S /ON " + quoted(L"%tovix_dir%\\etc\\crashdumps\\"), true, false);
    runItem(1, L"Tovix-eventlog", L"wevtutil.exe", L"qe tovix /c:500 /rd:true /f:text", true,
            false);
    // These two queries run even in brief mode.
    runItem(0, L"Tovix-upgrade_history", at(L"admin\\bin\\querytool.exe"),
            sqlArguments(L"select * from upgrade_history"), true, false);
    runItem(0, L"Tovix-domains_count", at(L"admin\\bin\\querytool.exe"),
            sqlArguments(L"select count(*) from domains"), true, false);
    // Full mode also lists every file under the product folder.
    runItem(2, L"Tovix-all_files_list", cmdPath, L"/c DIR /B /S /ON " + quoted(L"%tovix_dir%"),
            true, false);
}

// Gathers database facts: the provider and backup settings as reg prints them, then either the
// newest MySQL backup of the panel database or, failing that, each table of kSelectedTables
// selected on its own. Failures are gathered in errors and reported once at the end.
void Informer::collectDatabase() {
    sectionName = L"Tovix_db";
    std::wstring errors;
    try {
        runItem(2, L"Tovix_db-db_provider", L"reg",
                configKeyArgument(L"TOVIX_DATABASE_PROVIDER_NAME"), true, false);
        runItem(2, L"Tovix_db-db_backup_dir_root", L"reg", configKeyArgument(L"MYSQL_VAR_D"), true,
                false);
        runItem(2, L"Tovix_db-db_mySQLDBName", L"reg", configKeyArgument(L"mySQLDBName"), true,
                false);

        // Set only once the panel dump is copied; until then the per-table selects are still due.
        bool dumpTaken = false;
        try {
            const std::wstring provider = configValue(L"TOVIX_DATABASE_PROVIDER_NAME");
            const std::wstring backupFolder =
                VFileName::combine(configValue(L"MYSQL_VAR_D"), L"Backup");
            // Backups are looked for only with the MySQL provider and only when a Backup folder
            // exists under MYSQL_VAR_D.
            if (provider == L"MySQL" && pathExists(backupFolder)) {
                const std::wstring databaseName = configValue(L"mySQLDBName");
                // The newest file named after the database, as "<name>-*.sql"; an empty result is
                // taken to mean none was found.
                const std::wstring newest = findNewestFile(backupFolder, databaseName + L"-*.sql");
                if (!newest.empty()) {
                    const std::uint64_t size = fileSize(VFileName::combine(backupFolder, newest));
                    // A dump of 10 bytes or fewer, or one over kLargestDump, is not copied, and
                    // the tables are selected instead.
                    if (size > 10 && size <= kLargestDump) {
                        panelDumpCopy_ = copyFileItem(2, L"Tovix_db-kdx",
                                                      VFileName::combine(backupFolder, newest));
                        dumpTaken = true;
                        // Dumps of the other listed databases in the same folder are copied only
                        // along with the panel dump.
                        for (const wchar_t* prefix : {L"horde", L"atmail", L"apsc"}) {
                            const std::wstring dump =
                                findNewestFile(backupFolder, std::wstring(prefix) + L"-*.sql");
                            if (!dump.empty())
                                copyFileItem(2, L"Tovix_db-" + std::wstring(prefix),
                                             VFileName::combine(backupFolder, dump));
                        }
                    }
                }
            }
        } catch (const std::exception&) {
            // A failure before the panel dump was copied still leaves the tables to be selected
            // below.
            errors += informer::describeCaught(L"ERROR", L"") + L"\n";
        } catch (const vexception&) {
            errors += informer::describeCaught(L"ERROR", L"") + L"\n";
        } catch (abi::__forced_unwind&) {
            // A forced unwind is passed on; any other exception is dropped here without adding a
            // line to errors.
            throw;
        } catch (...) {
        }
        // Without a copied dump, each listed table is selected on its own, in full mode only.
        if (!dumpTaken)
            for (const wchar_t* table : kSelectedTables)
                runItem(2, L"Tovix_select-" + std::wstring(table),
                        VFileName::combine(productRoot, L"admin\\bin\\querytool.exe"),
                        sqlArguments(L"select * from " + std::wstring(table)), true, false);
    } catch (...) {
        // Anything else, thrown by the reg queries or the selects, is recorded as an
        // unexpected-error line.
        errors += informer::describeCaught(L"ERROR", L"UNEXPECTED ERROR.") + L"\n";
    }
    // Nothing is reported when every step went through.
    if (!errors.empty())
        report(errors);
}

void Informer::collectRegistry() {
    sectionName = L"Tovix_registry";
    // Item names, each paired with the key under HKLM\SOFTWARE that it exports from middle mode
    // on.
    static const std::pair<const wchar_t*, const wchar_t*> exports[] = {
        {L"Tovix_registry-tovix", L"TOVIX"},
        {L"Tovix_registry-sorbentix", L"Sorbentix"},
        {L"Tovix_registry-php", L"PHP"},
        {L"Tovix_registry-drWebCom", L"DrWebCom"},
        {L"Tovix_registry-kasperskyLab", L"KasperskyLab"},
        {L"Tovix_registry-apache", L"Apache Software Foundation"},
        {L"Tovix_registry-mailenable", L"Mail Enable"},
        {L"Tovix_registry-smartertools", L"SmarterTools"},
        {L"Tovix_registry-icewarp", L"IceWarp"},
        {L"Tovix_registry-communigatepro", L"Stalker"},
        {L"Tovix_registry-odbc", L"ODBC"},
        {L"Tovix_registry-mysql", L"MySQL AB"},
    };
    for (const auto& [name, key] : exports)
        runItem(1, name, L"reg", regExportArguments(key), true, true);
}

void Informer::collectMigrationAgent() {
    sectionName = L"TovixMigrationAgent";
    // The migration agent's folder sits beside the product root; its configs and logs are copied
    // from middle mode on.
    const std::wstring agent = VFileName::combine(productRoot, L"..\\TovixMigrationAgent");
    copyFolderItem(1, L"TovixMA-configs", agent, L"zma_configs", L"*.config", L"");
    copyFolderItem(1, L"TovixMA-logs", agent, L"zma_logs", L"*.log", L"");
}
