#include "database/database_switch.h"

#include "database/kdx_database.h"
#include "database/table_data_layout.h"
#include "database/table_xml.h"
#include "database/vdatabase.h"
#include "platform/errors.h"
#include "platform/file_replacement.h"
#include "platform/own_files.h"
#include "platform/path_map.h"
#include "platform/run_leftovers.h"
#include "platform/text.h"
#include "runtime/catch_sites.h"
#include "runtime/file_removal.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "runtime/run_time_utils.h"
#include "runtime/se_translator.h"
#include "runtime/thread_cancelation.h"
#include "runtime/vfilename.h"
#include "runtime/vsync_object.h"
#include "sysint/service_control.h"
#include "sysint/tovix_srv_client.h"

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <cxxabi.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <sys/file.h>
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

// The folders of this program's exports in the private temporary folder: the run that made one
// holds its lock, and the name carries its process id, so that the folder of a run that was
// killed is known as a leftover (see platform/run_leftovers.h).
constexpr const char* kExportFolderPrefix = "kdx-switch-";
// A folder kept on purpose (its export may be the only full copy of the panel database) is
// renamed so that it is not a leftover.
constexpr const char* kKeptFolderPrefix = "kdx-export-kept-";

// Removes the export folders that killed switches left in the private temporary folder; those
// of running switches stay.
void removeExportLeftovers(const platform::HeldFolder& privateTemp) {
    platform::removeRunLeftovers(privateTemp.descriptor(), kExportFolderPrefix, "");
}

constexpr const char* kExportName = "kdx-data.xml";
constexpr const char* kCheckName = "kdx-data.xml.check";

// Whether the two files of the folder hold the same bytes; links are not followed.
bool sameContents(int folder, const char* a, const char* b) {
    const auto open = [folder](const char* name) -> std::FILE* {
        const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "rb");
        if (file == nullptr && fd >= 0)
            ::close(fd);
        return file;
    };
    std::FILE* first = open(a);
    std::FILE* second = open(b);
    bool same = first != nullptr && second != nullptr;
    std::vector<char> x(1 << 16), y(1 << 16);
    while (same) {
        // fread fills the buffer whole but at the end of the file or on an error.
        const size_t got = std::fread(x.data(), 1, x.size(), first);
        same = std::fread(y.data(), 1, y.size(), second) == got && !std::ferror(first) &&
               !std::ferror(second) && std::equal(x.begin(), x.begin() + got, y.begin());
        if (got < x.size())
            break;
    }
    for (std::FILE* file : {first, second})
        if (file != nullptr)
            std::fclose(file);
    return same;
}

// The copy of the whole database a switch carries from the old server to the new one (the
// account passwords and the signing keys among its rows): a file only its owner may read in a
// folder only its owner may enter, removed at the end unless kept. The folder is made, checked,
// renamed and removed inside the private temporary folder held by descriptor, and its files
// are read and removed inside the folder's own descriptor, whatever the paths lead to by then;
// the export itself writes by path, holding the folder again as every export does.
class ExportFile {
public:
    ExportFile() : privateTemp_(heldPrivateTempFolder()) {
        removeExportLeftovers(privateTemp_);
        for (int attempt = 0; attempt < 100 && folder_ < 0; ++attempt) {
            name_ = platform::runEntryName(kExportFolderPrefix, "");
            if (::mkdirat(privateTemp_.descriptor(), name_.c_str(), 0700) != 0) {
                if (errno == EEXIST)
                    continue;
                break;
            }
            folder_ = privateTemp_.openFile(name_, O_RDONLY | O_DIRECTORY);
            if (folder_ < 0 || ::flock(folder_, LOCK_EX) != 0) {
                const int error = errno;
                remove();
                if (folder_ >= 0)
                    ::close(folder_);
                folder_ = -1;
                errno = error;
                break;
            }
        }
        if (folder_ < 0)
            throwOsError(L"Unable to create the folder for the exported data",
                         platform::errorFromErrno(errno, privateTemp_.pathOf(name_).c_str()),
                         VPLACE(platform::utf8ToWide(privateTemp_.pathOf(name_)),
                                "VDatabaseSwitch::SwitchDb"));
    }
    ~ExportFile() {
        if (!kept_)
            remove();
        if (folder_ >= 0)
            ::close(folder_);
    }
    // Removes the file and its folder now; what cannot be removed is left.
    void remove() {
        if (folder_ >= 0) {
            ::unlinkat(folder_, kExportName, 0);
            ::unlinkat(folder_, kCheckName, 0);
        }
        ::unlinkat(privateTemp_.descriptor(), name_.c_str(), AT_REMOVEDIR);
    }
    // Whether the database still exports exactly what was exported: it is exported again
    // beside the first export and the two compared byte for byte.
    bool stillMatches(const std::function<void(const std::wstring&)>& exportTo) const {
        bool same = false;
        try {
            exportTo(platform::nativeToWindowsPath(nativePathOf(kCheckName)));
            same = sameContents(folder_, kExportName, kCheckName);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            LogManager::instance().write(
                LogLevel::Error,
                caughtAsVException(VPLACE(L"Reading the panel database again after the failed "
                                          L"import",
                                          "VDatabaseSwitch::SwitchDb")));
        }
        ::unlinkat(folder_, kCheckName, 0);
        return same;
    }
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;

    std::wstring path() const { return platform::nativeToWindowsPath(nativePath()); }
    // The path as this machine names the file, for the messages that name it.
    std::string nativePath() const { return nativePathOf(kExportName); }
    // Keeps the file and its folder; the folder takes a name that no later run takes for a
    // leftover.
    void keep() {
        kept_ = true;
        const std::string kept = platform::runEntryName(kKeptFolderPrefix, "");
        if (privateTemp_.rename(name_, kept))
            name_ = kept;
    }

private:
    std::string nativePathOf(const char* file) const {
        return privateTemp_.pathOf(name_) + "/" + file;
    }

    platform::HeldFolder privateTemp_;
    std::string name_; // of the folder, inside privateTemp_
    int folder_ = -1;  // the folder, locked while the run uses it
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

bool sameServer(const std::wstring& host, const std::wstring& port, const std::wstring& otherHost,
                int otherPort) {
    const bool sameHost =
        RunTime::equalNoCase(host, otherHost) || (isLoopback(host) && isLoopback(otherHost));
    const int newPort = wtol(port) == 0 ? kMySqlDefaultPort : wtol(port);
    const int oldPort = otherPort == 0 ? kMySqlDefaultPort : otherPort;
    return sameHost && newPort == oldPort;
}

// Whether the new location names the database the panel uses now.
bool isCurrentDatabase(const std::wstring& host, const std::wstring& port,
                       const std::wstring& database) {
    std::wstring currentHost, currentDatabase, currentLogin, currentPassword, currentSocket;
    int currentPort = 0;
    readDbConnectionParams(currentHost, currentDatabase, currentLogin, currentPassword, currentPort,
                           currentSocket);
    return sameServer(host, port, currentHost, currentPort) &&
           RunTime::equalNoCase(database, currentDatabase);
}

// The record of a switch that stores the new connection settings: written to the disk before
// the first of the six settings and removed once the management service runs on all of them.
// The new database held every exported row when it was written, so a later run that finds it
// completes that switch (the password is not kept: the run gives it again).
struct SettingsRecord {
    std::wstring host, port, database, login;

    static constexpr const char* kName = "kdx-switch-settings";
    static std::string path() { return heldPrivateTempFolder().pathOf(kName); }

    // Taken only from the program's user's own plain file: without a product root the record
    // lies in the system's temporary folder, where another user may put a file of that name.
    static std::optional<SettingsRecord> read() {
        const int fd = heldPrivateTempFolder().openFile(kName, O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            return std::nullopt;
        struct stat status {};
        std::string text;
        char buffer[4096];
        if (::fstat(fd, &status) == 0 && platform::own_files::isOwnPlainFile(status))
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                text.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        std::istringstream in(text);
        SettingsRecord record;
        std::string line;
        for (std::wstring* value : {&record.host, &record.port, &record.database, &record.login}) {
            if (!std::getline(in, line))
                return std::nullopt; // cut short: written by replacing it whole, it never is
            *value = platform::utf8ToWide(line);
        }
        return record;
    }

    void write() const {
        const std::string text =
            platform::wideToUtf8(host + L"\n" + port + L"\n" + database + L"\n" + login + L"\n");
        const std::string file = path();
        if (!platform::replaceFile(file, text))
            throwOsError(L"Unable to record the switch in progress",
                         platform::errorFromErrno(errno, file.c_str()),
                         VPLACE(platform::utf8ToWide(file), "VDatabaseSwitch::SwitchDb"));
    }

    static void remove() { heldPrivateTempFolder().remove(kName); }

    bool names(const std::wstring& otherHost, const std::wstring& otherPort,
               const std::wstring& otherDatabase, const std::wstring& otherLogin) const {
        return sameServer(otherHost, otherPort, host, wtol(port)) &&
               RunTime::equalNoCase(database, otherDatabase) && login == otherLogin;
    }
};

constexpr const wchar_t* kManagementService = L"tovixsrv";

} // namespace

void startManagementServiceIfStopped() {
    SwitchEnvironment& environment = switchEnvironment();
    if (!environment.serviceStopped(kManagementService))
        return;
    logMessage(LogLevel::Result, L"Starting service %s...", kManagementService);
    environment.startStopService(kManagementService, true, nullptr);
    // A started service runs a moment before it serves its pipe.
    for (int attempt = 0;; ++attempt) {
        try {
            getDatabasePassword();
            return;
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            if (attempt >= 300)
                throw;
        }
        cancelableSleep(100);
    }
}

namespace {

// Stores the settings of the new database and restarts the service on them, for a switch that
// stopped after its import.
void completeInterruptedSwitch(const std::wstring& host, const std::wstring& dbName,
                               const std::wstring& login, const std::wstring& password,
                               const std::wstring& port,
                               const std::vector<std::wstring>& services) {
    logMessage(LogLevel::Result,
               L"The switch to the database %s on %s stopped before the panel used it; "
               L"completing it...",
               dbName.c_str(), host.c_str());
    // The new database answers to the account the panel is to use before the panel is moved.
    VDatabase database(L"MySQL");
    database.provider()->connect(host, dbName, login, password, wtol(port), L"");
    database.provider()->disconnect();
    startProductSqlServer(host, port, getMySqlPort());
    logMessage(LogLevel::Result, L"Setting params...");
    ConnectionSettings{L"MySQL", host, dbName, login, password, port}.write();
    restartServices(services);
    SettingsRecord::remove();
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
    checkTableDataFile(dataFile);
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
    guarded(L"VDatabaseSwitch::ExportDataTo", "VDatabaseSwitch::ExportDataTo", [&] {
        removeExportLeftovers(heldPrivateTempFolder());
        exportPanelDatabase(dataFile);
    });
}

void VDatabaseSwitch::ImportFrom(const std::wstring& schemaFile, const std::wstring& dataFile) {
    guarded(L"VDatabaseSwitch::ImportFrom", "VDatabaseSwitch::ImportFrom", [&] {
        std::wstring host, database, login, password, socket;
        int port = 0;
        readDbConnectionParams(host, database, login, password, port, socket);
        // Both files are read whole before the database is touched.
        if (!dataFile.empty())
            checkTableDataFile(dataFile);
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
        removeExportLeftovers(heldPrivateTempFolder());
        startManagementServiceIfStopped();
        const std::vector<std::wstring> services = {kManagementService};
        if (const auto record = SettingsRecord::read()) {
            if (!record->names(host, port, dbName, login))
                throw vexception(
                    format(
                        L"A switch to the database %s on %s (port %s, login %s) stopped while it "
                        L"stored the connection settings, and the panel cannot use them as "
                        L"they are: run that switch again, with the same options, to "
                        L"complete it",
                        record->database.c_str(), record->host.c_str(), record->port.c_str(),
                        record->login.c_str()),
                    VPLACE(L"", "VDatabaseSwitch::SwitchDb"));
            completeInterruptedSwitch(host, dbName, login, password, port, services);
            return;
        }
        const ConnectionSettings saved{getDatabaseProviderName(), getMySqlDbHost(),
                                       getDatabaseName(),         getDatabaseLogin(),
                                       getDatabasePassword(),     getMySqlDbPort()};
        const std::wstring sqlServerPort = getMySqlPort();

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
            SettingsRecord{host, port, dbName, login}.write();
            logMessage(LogLevel::Result, L"Setting params...");
            try {
                guarded(L"Settings params", "VDatabaseSwitch::SwitchDb", [&] {
                    ConnectionSettings{L"MySQL", host, dbName, login, password, port}.write();
                });
            } catch (const vexception&) {
                guarded(L"Restore values", "VDatabaseSwitch::SwitchDb", [&] { saved.write(); });
                SettingsRecord::remove();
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
        SettingsRecord::remove();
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
