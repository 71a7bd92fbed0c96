#include "database/database_switch.h"

#include "database/kdx_database.h"
#include "database/table_xml.h"
#include "database/vdatabase.h"
#include "platform/errors.h"
#include "platform/path_map.h"
#include "platform/text.h"
#include "runtime/catch_sites.h"
#include "runtime/file_removal.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "runtime/run_time_utils.h"
#include "runtime/se_translator.h"
#include "runtime/thread_cancelation.h"
#include "runtime/vfilename.h"
#include "sysint/service_control.h"
#include "sysint/tovix_srv_client.h"

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <cxxabi.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const wchar_t* kProductSqlServer = L"TovixSQLServer";
constexpr int kMySqlDefaultPort = 3306;

int wtol(const std::wstring& text) {
    return static_cast<int>(std::wcstol(text.c_str(), nullptr, 10));
}

// Runs work under the translator and a cancellation point; whatever leaves it is raised as a
// vexception with the place.
template <typename Work> void guarded(const wchar_t* placeText, const char* function, Work&& work) {
    SeTranslatorGuard translator;
    try {
        ThreadCancelation::CancelationPoint point(1);
        work();
        point.close();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        throw caughtAsVException(vexception::place(placeText, function, __LINE__));
    }
}

// The connection settings the management service keeps, in the order they are written.
struct ConnectionSettings {
    std::wstring provider, host, database, login, password, port;

    void write() const {
        SwitchEnvironment& environment = switchEnvironment();
        environment.setSetting(L"TOVIX_DATABASE_PROVIDER_NAME", provider);
        environment.setSetting(L"MySQL_DB_HOST", host);
        environment.setSetting(L"mySQLDBName", database);
        environment.setSetting(L"TOVIX_DATABASE_LOGIN", login);
        environment.setDatabasePassword(password);
        environment.setSetting(L"MySQL_DB_PORT", port);
    }
};

// The copy of the whole database a switch carries from the old server to the new one (the
// account passwords and the signing keys among its rows): a file only its owner may read in a
// folder only its owner may enter, removed at the end unless kept.
class ExportFile {
public:
    ExportFile() : folder_(privateTempFileName()) {
        removeFile(folder_, false, false, 0, 0);
        const std::string native = platform::windowsToNativePath(folder_);
        if (::mkdir(native.c_str(), 0700) != 0)
            throwOsError(L"Unable to create the folder for the exported data",
                         platform::errorFromErrno(errno, native.c_str()),
                         VPLACE(platform::utf8ToWide(native), "VDatabaseSwitch::SwitchDb"));
        path_ = VFileName::combine(folder_, L"kdx-data.xml");
    }
    ~ExportFile() {
        if (!kept_)
            remove();
    }
    // Removes the file and its folder now; what cannot be removed is left.
    void remove() {
        ::unlink(nativePath().c_str());
        ::unlink(checkPath().c_str());
        ::rmdir(platform::windowsToNativePath(folder_).c_str());
    }
    // Whether the database still exports exactly what was exported: it is exported again
    // beside the first export and the two compared byte for byte.
    bool stillMatches(const std::function<void(const std::wstring&)>& exportTo) const {
        const std::string again = checkPath();
        bool same = false;
        try {
            exportTo(platform::nativeToWindowsPath(again));
            same = sameContents(nativePath(), again);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            LogManager::instance().write(
                LogLevel::Error,
                caughtAsVException(VPLACE(L"Reading the panel database again after the failed "
                                          L"import",
                                          "VDatabaseSwitch::SwitchDb")));
        }
        ::unlink(again.c_str());
        return same;
    }
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;

    const std::wstring& path() const { return path_; }
    // The path as this machine names the file, for the messages that name it.
    std::string nativePath() const { return platform::windowsToNativePath(path_); }
    void keep() { kept_ = true; }

private:
    std::string checkPath() const { return nativePath() + ".check"; }

    static bool sameContents(const std::string& a, const std::string& b) {
        std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
        if (!first || !second)
            return false;
        std::vector<char> x(1 << 16), y(1 << 16);
        for (;;) {
            first.read(x.data(), static_cast<std::streamsize>(x.size()));
            second.read(y.data(), static_cast<std::streamsize>(y.size()));
            if (first.gcount() != second.gcount() ||
                !std::equal(x.begin(), x.begin() + first.gcount(), y.begin()))
                return false;
            if (first.gcount() == 0)
                return true;
        }
    }

    std::wstring folder_;
    std::wstring path_;
    bool kept_ = false;
};

// Counts the rows the data import refuses: it logs each at Error and goes on.
class RefusedRowCounter : public ILogHandler {
public:
    void handle(LogLevel level, const vexception& e) override {
        if (level == LogLevel::Error)
            for (const auto& where : e.places())
                if (where.text.rfind(L"Unable to import data row", 0) == 0) {
                    ++refused;
                    break;
                }
    }
    void handle(LogLevel, const std::wstring&) override {}

    int refused = 0;
};

bool isLoopback(const std::wstring& host) {
    return host.empty() || RunTime::equalNoCase(host, L"localhost") || host == L"127.0.0.1" ||
           host == L"::1";
}

// Whether the new location names the database the panel uses now.
bool isCurrentDatabase(const std::wstring& host, const std::wstring& port,
                       const std::wstring& database) {
    std::wstring currentHost, currentDatabase, currentLogin, currentPassword, currentSocket;
    int currentPort = 0;
    readDbConnectionParams(currentHost, currentDatabase, currentLogin, currentPassword, currentPort,
                           currentSocket);
    const bool sameHost =
        RunTime::equalNoCase(host, currentHost) || (isLoopback(host) && isLoopback(currentHost));
    const int newPort = wtol(port) == 0 ? kMySqlDefaultPort : wtol(port);
    const int oldPort = currentPort == 0 ? kMySqlDefaultPort : currentPort;
    return sameHost && newPort == oldPort && RunTime::equalNoCase(database, currentDatabase);
}

void exportPanelDatabase(const std::wstring& file) {
    KDXDatabase database(false);
    database.connect();
    exportDatabase(*database.provider(), file);
}

// Builds the new database and loads the exported rows into it. The import runs on the MySQL
// provider: only it imports table XML.
void importInto(const std::wstring& host, const std::wstring& dbName, const std::wstring& login,
                const std::wstring& password, const std::wstring& port,
                const std::wstring& schemeFile, const std::wstring& conLogin,
                const std::wstring& conPassword, const std::wstring& dataFile) {
    VDatabase database(L"MySQL");
    database.provider()->ImportSchema(schemeFile, host, dbName, login, password, wtol(port), L"",
                                      true, conLogin, conPassword);
    logMessage(LogLevel::Result, L"Importing data...");
    RefusedRowCounter counter;
    database.provider()->ImportData(dataFile, host, dbName, login, password, wtol(port), L"");
    if (counter.refused > 0)
        throw vexception(format(L"The new database refused %d exported rows (each is logged "
                                L"above); the panel stays on its old database",
                                counter.refused),
                         VPLACE(L"", "VDatabaseSwitch::SwitchDb"));
}

// After a failed import: the export is kept when the panel database could not be confirmed to
// hold exactly what was exported (then the export may be the only full copy), and removed
// otherwise.
void keepExportUnlessOldDatabaseIntact(ExportFile& exported) {
    if (exported.stillMatches(exportPanelDatabase)) {
        exported.remove();
        logMessage(LogLevel::Info,
                   L"The import into the new database failed; the panel database still holds "
                   L"every exported row, so the exported data %S is removed",
                   exported.nativePath().c_str());
        return;
    }
    exported.keep();
    logMessage(LogLevel::Error,
               L"The import into the new database failed; the exported data of the panel "
               L"database stays in %S",
               exported.nativePath().c_str());
}

} // namespace

void VDatabaseSwitch::ExportDataTo(const std::wstring& dataFile) {
    guarded(L"VDatabaseSwitch::ExportDataTo", "VDatabaseSwitch::ExportDataTo",
            [&] { exportPanelDatabase(dataFile); });
}

void VDatabaseSwitch::ImportFrom(const std::wstring& schemaFile, const std::wstring& dataFile) {
    guarded(L"VDatabaseSwitch::ImportFrom", "VDatabaseSwitch::ImportFrom", [&] {
        std::wstring host, database, login, password, socket;
        int port = 0;
        readDbConnectionParams(host, database, login, password, port, socket);
        VDatabase target;
        if (!schemaFile.empty())
            target.provider()->ImportSchema(schemaFile, host, database, login, password, port,
                                            socket, true, L"", L"");
        if (!dataFile.empty())
            target.provider()->ImportData(dataFile, host, database, login, password, port, socket);
    });
}

void VDatabaseSwitch::SwitchDb(const std::wstring& host, const std::wstring& dbName,
                               const std::wstring& login, const std::wstring& password,
                               const std::wstring& port, const std::wstring& schemeFile,
                               const std::wstring& conLogin, const std::wstring& conPassword) {
    logMessage(LogLevel::Info,
               L"SwitchDb(host = %s, dbName = %s, login = %s, password = *, port = %s, "
               L"schemeFile = %s, con_login = %s, con_password = *  ) ",
               host.c_str(), dbName.c_str(), login.c_str(), port.c_str(), schemeFile.c_str(),
               conLogin.c_str());
    guarded(L"VDatabaseSwitch::SwitchDb", "VDatabaseSwitch::SwitchDb", [&] {
        logMessage(LogLevel::Result, L"Switching DB...");
        const ConnectionSettings saved{getDatabaseProviderName(), getMySqlDbHost(),
                                       getDatabaseName(),         getDatabaseLogin(),
                                       getDatabasePassword(),     getMySqlDbPort()};
        const std::wstring sqlServerPort = getMySqlPort();
        const std::vector<std::wstring> services = {L"tovixsrv"};

        if (isCurrentDatabase(host, port, dbName))
            throw vexception(format(L"The database %s on %s is the one the panel uses now; "
                                    L"switch to another database or server",
                                    dbName.c_str(), host.c_str()),
                             VPLACE(L"", "VDatabaseSwitch::SwitchDb"));

        ExportFile exported;
        logMessage(LogLevel::Result, L"Exporting DB...");
        exportPanelDatabase(exported.path());

        try {
            startProductSqlServer(host, port, sqlServerPort);
            try {
                importInto(host, dbName, login, password, port, schemeFile, conLogin, conPassword,
                           exported.path());
            } catch (abi::__forced_unwind&) {
                throw;
            } catch (...) {
                LogManager::instance().write(
                    LogLevel::Error, caughtAsVException(VPLACE(L"Importing into the new database",
                                                               "VDatabaseSwitch::SwitchDb")));
                keepExportUnlessOldDatabaseIntact(exported);
                throw;
            }
            exported.remove();
            logMessage(LogLevel::Result, L"Setting params...");
            try {
                guarded(L"Settings params", "VDatabaseSwitch::SwitchDb", [&] {
                    ConnectionSettings{L"MySQL", host, dbName, login, password, port}.write();
                });
            } catch (const vexception&) {
                guarded(L"Restore values", "VDatabaseSwitch::SwitchDb", [&] { saved.write(); });
                throw;
            }
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            if (RunTime::equalNoCase(saved.provider, L"MySQL"))
                startProductSqlServer(saved.host, saved.port, sqlServerPort);
            restartServices(services);
            logMessage(LogLevel::Info,
                       L"The switch failed; the panel stays on its database %s on %s, and the "
                       L"management service was restarted on it",
                       saved.database.c_str(), saved.host.c_str());
            throw;
        }
        restartServices(services);
    });
    logMessage(LogLevel::Result, L"DB Switch complete...");
}

void startProductSqlServer(const std::wstring& host, const std::wstring& port,
                           const std::wstring& sqlServerPort) {
    if (!RunTime::equalNoCase(host, L"localhost") || !RunTime::equalNoCase(port, sqlServerPort))
        return;
    switchEnvironment().setStartupMode(kProductSqlServer, SERVICE_AUTO_START);
    switchEnvironment().startStopService(kProductSqlServer, true, nullptr);
}

void startProductSqlServer() {
    startProductSqlServer(getMySqlDbHost(), getMySqlDbPort(), getMySqlPort());
}

void restartServices(const std::vector<std::wstring>& names) {
    SwitchEnvironment& environment = switchEnvironment();
    std::vector<std::wstring> stopped;
    for (const auto& name : names) {
        logMessage(LogLevel::Result, L"Stopping service %s...", name.c_str());
        environment.startStopService(name, false, &stopped);
    }
    for (const auto& name : names) {
        logMessage(LogLevel::Result, L"Starting service %s...", name.c_str());
        environment.startStopService(name, true, &stopped);
    }
    for (const auto& name : stopped)
        environment.startStopService(name, true, nullptr);
}
