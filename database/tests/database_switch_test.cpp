// The database switch between two databases of the test server, with the management service
// running and the service control recorded.
#include "database/database_switch.h"

#include "platform/errors.h"
#include "platform/path_map.h"
#include "platform/text.h"
#include "runtime/file_removal.h"
#include "runtime/text.h"
#include "sysint/service_control.h"
#include "sysint/tovix_srv_client.h"
#include "tests/harness/capturing_log.h"
#include "tests/harness/panel.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tovix::test::Row;
using Calls = std::vector<std::wstring>;

// Converts UTF-8 test text to the wide strings the switch API takes, through wstr with the UTF-8
// code page.
std::wstring w(const std::string& text) {
    return wstr(text, CP_UTF8);
}

// Writes settings through the real management service, refuses the one a test names and
// records what is done to the services.
class RecordingEnvironment : public SwitchEnvironment {
public:
    // Constructing an instance makes it the switch environment and keeps the one it replaced; the
    // destructor puts that one back. Instances must therefore end in the reverse order of their
    // creation. The fixture holds one for a whole test; the StartProductSqlServer test makes a
    // fresh one for each case.
    RecordingEnvironment() : previous_(setSwitchEnvironment(this)) {}
    ~RecordingEnvironment() override { setSwitchEnvironment(previous_); }

    // Only the named setting is refused, and only once: the name is cleared before the throw, so a
    // second write of that name, such as one putting the old value back, reaches the base class.
    // Every other setting goes straight to SwitchEnvironment::setSetting.
    void setSetting(const std::wstring& name, const std::wstring& value) override {
        if (name == refusedSetting) {
            refusedSetting.clear();
            throw vexception(L"The management service refused " + name);
        }
        SwitchEnvironment::setSetting(name, value);
    }
    // Records the request instead of changing the startup mode, as "auto <service> <startType>".
    // For example, service TovixSQLServer with type 2 gives "auto TovixSQLServer 2".
    void setStartupMode(const std::wstring& service, DWORD startType) override {
        calls.push_back(L"auto " + service + L" " + std::to_wstring(startType));
    }
    // Only records the request. When tovixsrv is stopped and the caller passed a list, the entry
    // "dependent" is reported as stopped with it. The switch's restart is then expected to start
    // that entry again, which is the third entry of kRestart.
    void startStopService(const std::wstring& service, bool start,
                          std::vector<std::wstring>* stopped) override {
        calls.push_back((start ? L"start " : L"stop ") + service);
        if (!start && stopped && service == L"tovixsrv")
            stopped->push_back(L"dependent");
    }

    // Refused once.
    std::wstring refusedSetting;
    // The ordered record of service requests, which tests compare whole against an expected list.
    Calls calls;

private:
    // The environment that was active before this one; the destructor restores it.
    SwitchEnvironment* previous_;
};

// The one restart expected from a switch: stop the service, start it, then start again what
// stopping reported as dependent.
const Calls kRestart = {L"stop tovixsrv", L"start tovixsrv", L"start dependent"};

const char kSchema[] = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<tovixdb version="7.6">
 <table name="misc">
  <column name="param" type="varchar(245)" null="NO" default="" extra=""/>
  <column name="val" type="varchar(255)" null="YES" default="" extra=""/>
  <index key_name="PRIMARY" column_name="param" non_unique="0" Collation="A"/>
 </table>
 <table name="clients">
  <column name="id" type="int(10) unsigned" null="NO" default="" extra="auto_increment"/>
  <column name="pool_id" type="int(10)" null="YES" default="" extra=""/>
  <column name="login" type="varchar(64)" null="YES" default="" extra=""/>
  <index key_name="PRIMARY" column_name="id" non_unique="0" Collation="A"/>
 </table>
</tovixdb>
)xml";

class DatabaseSwitchTest : public tovix::test::PanelTest {
protected:
    // The panel database gets misc values covering a number, NULL, an empty string, and text with
    // non-ASCII bytes, quotes, angle brackets, an ampersand and a doubled SQL quote. Export and
    // import must therefore carry escaping both ways. clients gets three rows, one of them with a
    // NULL pool_id.
    void SetUp() override {
        PanelTest::SetUp();
        admin().execute("create table misc (param varchar(245) primary key, val varchar(255))");
        admin().execute("create table clients (id int unsigned auto_increment primary key, "
                        "pool_id int, login varchar(64))");
        admin().execute("insert into misc values ('a', '1.5'), ('b', NULL), ('c', ''), "
                        "('d', 'k\xC3\xA4y \"q\" <x> & ''y''')");
        admin().execute("insert into clients (pool_id, login) values (12, 'admin'), "
                        "(NULL, 'u2'), (7, 'u3')");
        schemaFile = folder.file("kdxdb.xml");
        std::ofstream(schemaFile) << kSchema;
        // The target is named after the panel database with "_new" appended, so it never equals
        // the database in use; TearDown drops it.
        target = databaseName() + "_new";
        // The capturing handler is made after the setup statements have run, so what the tests
        // read starts here.
        log = std::make_unique<tovix::test::CapturingLogHandler>();
    }
    void TearDown() override {
        log.reset();
        // "if exists" lets teardown succeed for tests whose switch failed before the target was
        // created.
        admin().execute("drop database if exists `" + target + "`");
        PanelTest::TearDown();
    }

    // Host, port and credentials default to the test server's. An empty login or password falls
    // back to the server's own, while the admin pair passes through as given, empty by default.
    // SwitchDb takes host, database, login, password, port as text, schema, admin login and admin
    // password in that order.
    void switchTo(const std::string& database, const std::wstring& schema,
                  const std::wstring& adminLogin = L"", const std::wstring& adminPassword = L"",
                  const std::wstring& login = L"", const std::wstring& password = L"") {
        const auto& s = server();
        VDatabaseSwitch::SwitchDb(w(s.host), w(database), login.empty() ? w(s.login) : login,
                                  password.empty() ? w(s.password) : password,
                                  std::to_wstring(s.port), schema, adminLogin, adminPassword);
    }

    std::vector<Row> rows(const std::string& database, const std::string& table) {
        // Ordering by the first column lets two databases be compared row by row whatever order
        // the rows were inserted in.
        return admin().rows("select * from `" + database + "`.`" + table + "` order by 1");
    }

    // Reads back, through the management service, the five settings the switch writes plus the
    // database password under the key "pwd". That makes the six values the refused-setting test
    // expects to be restored.
    std::map<std::wstring, std::wstring> settings() {
        auto& client = TovixSrvClient::getInstance();
        std::map<std::wstring, std::wstring> values;
        for (const wchar_t* name : {L"TOVIX_DATABASE_PROVIDER_NAME", L"MySQL_DB_HOST",
                                    L"mySQLDBName", L"TOVIX_DATABASE_LOGIN", L"MySQL_DB_PORT"})
            values[name] = client.getString(name);
        values[L"pwd"] = client.getDatabasePassword();
        return values;
    }

    // Collects the paths named in error messages that start with the prefix; rfind at position 0
    // is a prefix test. The prefix is ASCII, so its byte length also counts its wide characters,
    // and substr returns just the path after it.
    std::vector<std::wstring> exportFilesLeft() {
        std::vector<std::wstring> kept;
        const std::string prefix = "The import into the new database failed; the exported data "
                                   "of the panel database stays in ";
        for (const auto& m : log->messages())
            if (m.level == LogLevel::Error && m.text.rfind(w(prefix), 0) == 0)
                kept.push_back(m.text.substr(prefix.size()));
        return kept;
    }

    tovix::test::ScopedTempDir folder;
    std::string schemaFile;
    std::string target;
    RecordingEnvironment environment;
    std::unique_ptr<tovix::test::CapturingLogHandler> log;
};

TEST_F(DatabaseSwitchTest, MovesEveryRowAndPointsTheServiceAtTheNewDatabase) {
    // A new account made through the admin account: neither password may reach a log.
    const std::string account = "tovix_sw" + std::to_string(::getpid());
    const std::wstring password = L"Sw1tch-P4ss'w\"rd";
    // The destructor drops the account even when a failed assertion ends the test early.
    struct DropAccount {
        tovix::test::AdminConnection& admin;
        std::string account;
        ~DropAccount() { admin.execute("drop user if exists '" + account + "'@'%'"); }
    } dropAccount{admin(), account};

    // Giving both an admin pair and a new login makes the switch create that account in the
    // target.
    switchTo(target, w(schemaFile), w(server().login), w(server().password), w(account), password);

    EXPECT_EQ(rows(target, "misc"), rows(databaseName(), "misc"));
    EXPECT_EQ(rows(target, "clients"), rows(databaseName(), "clients"));
    // The schema names no ms_jet_counter table, yet the target must hold exactly this one counter
    // row after the switch.
    EXPECT_EQ(admin().rows("select id, val from `" + target + "`.ms_jet_counter"),
              (std::vector<Row>{{"13", "0"}}));

    const auto values = settings();
    EXPECT_EQ(values.at(L"mySQLDBName"), w(target));
    EXPECT_EQ(values.at(L"TOVIX_DATABASE_LOGIN"), w(account));
    EXPECT_EQ(values.at(L"pwd"), password);
    EXPECT_EQ(values.at(L"MySQL_DB_PORT"), std::to_wstring(server().port));
    // Exactly one restart and no startup-mode change are expected for this switch.
    EXPECT_EQ(environment.calls, kRestart);
    EXPECT_TRUE(log->has(L"DB Switch complete..."));
    EXPECT_TRUE(exportFilesLeft().empty());

    // Neither the new account's password nor the server's password may appear in any captured
    // message.
    for (const auto& text : log->texts()) {
        EXPECT_EQ(text.find(L"Sw1tch-P4ss"), std::wstring::npos) << testing::PrintToString(text);
        EXPECT_EQ(text.find(w(server().password)), std::wstring::npos)
            << testing::PrintToString(text);
    }
}

// Without a product root the record of a switch in progress lies in the system's temporary
// folder: one another user put there, naming the very target, is not taken for an interrupted
// switch; the rows are moved as in any switch.
TEST_F(DatabaseSwitchTest, ARecordOfASwitchInProgressThatAnotherUserPutThereIsIgnored) {
    // Giving the file to another user needs chown, which only root may do here.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the record to another user";
    const auto& s = server();
    // The record lists host, port, target and login one per line, the same values this switch will
    // use, so only its owner tells it apart from a real record.
    const std::string record = platform::windowsToNativePath(tempPath()) + "/kdx-switch-settings";
    std::ofstream(record) << s.host << "\n" << s.port << "\n" << target << "\n" << s.login << "\n";
    // 65534 stands for a uid and gid other than root's, the test's own.
    ASSERT_EQ(::chown(record.c_str(), 65534, 65534), 0);

    switchTo(target, w(schemaFile));

    // A record taken as an interrupted switch would produce a message containing "completing it";
    // none may.
    for (const auto& m : log->messages())
        EXPECT_EQ(m.text.find(L"completing it"), std::wstring::npos)
            << testing::PrintToString(m.text);
    EXPECT_TRUE(log->has(L"DB Switch complete..."));
    EXPECT_EQ(rows(target, "clients"), rows(databaseName(), "clients"));
}

TEST_F(DatabaseSwitchTest, ARefusedSettingPutsBackAllSixOldSettings) {
    const auto before = settings();
    // Refusing the database name makes the failure happen while the settings are being written.
    environment.refusedSetting = L"mySQLDBName";
    try {
        switchTo(target, w(schemaFile));
        FAIL() << "no error";
    } catch (const vexception& e) {
        EXPECT_EQ(e.message(), L"The management service refused mySQLDBName");
        // Places run from innermost to outermost, so the last entry is SwitchDb and the one before
        // it is the settings step.
        ASSERT_GE(e.places().size(), 2u);
        EXPECT_EQ(e.places()[e.places().size() - 2].text, L"Settings params");
        EXPECT_EQ(e.places().back().text, L"VDatabaseSwitch::SwitchDb");
    }
    // All six values equal their earlier state, and the services were still restarted exactly
    // once.
    EXPECT_EQ(settings(), before);
    EXPECT_EQ(environment.calls, kRestart);
    EXPECT_FALSE(log->has(L"DB Switch complete..."));
}

TEST_F(DatabaseSwitchTest, TheDatabaseInUseIsNeverTheTarget) {
    // Both the loopback address and a mixed-case "localhost", with the database name in upper
    // case, must be recognised as the server and database already in use.
    for (const std::wstring host : {L"127.0.0.1", L"LocalHost"}) {
        std::string upper = databaseName();
        for (auto& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_THROW(VDatabaseSwitch::SwitchDb(host, w(upper), w(server().login),
                                               w(server().password), std::to_wstring(server().port),
                                               w(schemaFile), L"", L""),
                     vexception);
    }
    // The refusal comes before anything changes: all three client rows stay and no service request
    // is made.
    EXPECT_EQ(rows(databaseName(), "clients").size(), 3u);
    EXPECT_TRUE(environment.calls.empty());
}

TEST_F(DatabaseSwitchTest, AFailedImportLogsItsCauseAndRemovesTheExportTheOldDatabaseHolds) {
    const auto before = settings();
    // A schema path that does not exist makes the import fail after the export has been written.
    EXPECT_THROW(switchTo(target, w(folder.file("missing.xml"))), vexception);
    EXPECT_EQ(settings(), before);
    EXPECT_EQ(environment.calls, kRestart);
    EXPECT_TRUE(exportFilesLeft().empty());

    // The import's own cause first, then what became of the export, named as this machine
    // names it, then the recovery.
    const std::wstring removed = L"the panel database still holds every exported row, so the "
                                 L"exported data ";
    std::vector<std::wstring> story;
    std::wstring removedPath;
    // Each message adds at most one mark per kind. The expected story requires the cause, the
    // removed export and the recovery to appear in that order.
    for (const auto& m : log->messages()) {
        if (m.level == LogLevel::Error && m.text.find(L"missing.xml") != std::wstring::npos)
            story.push_back(L"cause");
        if (const size_t at = m.text.find(removed); at != std::wstring::npos) {
            story.push_back(L"removed");
            removedPath = m.text.substr(at + removed.size());
            // The path ends where " is removed" begins in the message.
            removedPath.resize(removedPath.find(L" is removed"));
        }
        if (m.text.find(L"the panel stays on its database") != std::wstring::npos)
            story.push_back(L"recovered");
    }
    EXPECT_EQ(story, (Calls{L"cause", L"removed", L"recovered"}));
    // The path is expected in native form, and its whole folder must be gone, not only the file.
    ASSERT_TRUE(removedPath.starts_with(L"/")) << removedPath;
    EXPECT_FALSE(std::filesystem::exists(
        std::filesystem::path(platform::wideToUtf8(removedPath)).parent_path()));
}

// Writes to the old database while the new one is being filled, as a panel left running may.
class WriterDuringImport : public ILogHandler {
public:
    explicit WriterDuringImport(tovix::test::AdminConnection& db) : db_(db) {}
    void handle(LogLevel, const vexception&) override {}
    // The only trigger is the "Importing data..." message; it changes row 'a' of misc in the old
    // database, so the export no longer matches it.
    void handle(LogLevel, const std::wstring& text) override {
        if (text.find(L"Importing data...") != std::wstring::npos)
            db_.execute("update misc set val = 'written meanwhile' where param = 'a'");
    }

private:
    tovix::test::AdminConnection& db_;
};

TEST_F(DatabaseSwitchTest, RowsTheNewDatabaseRefusesFailTheSwitch) {
    // Adds unique keys on login and pool_id to clients.
    std::string schema = kSchema;
    // a key the old rows break: two clients share no pool here
    const std::string extra =
        "  <index key_name=\"login\" column_name=\"login\" non_unique=\"0\" Collation=\"A\"/>\n"
        "  <index key_name=\"pool\" column_name=\"pool_id\" non_unique=\"0\" Collation=\"A\"/>\n";
    schema.insert(schema.rfind(" </table>"), extra);
    std::ofstream(schemaFile) << schema;
    // Pool 12 is already used by 'admin', so exactly one exported clients row breaks the unique
    // pool key.
    admin().execute("insert into clients (pool_id, login) values (12, 'u4')");
    const auto before = settings();
    try {
        switchTo(target, w(schemaFile));
        FAIL() << "no error";
    } catch (const vexception& e) {
        EXPECT_NE(e.message().find(L"refused 1 exported rows"), std::wstring::npos)
            << testing::PrintToString(e.message());
    }
    // A refused row fails the switch but leaves the settings as they were. The export is removed,
    // since no kept-export message was logged.
    EXPECT_EQ(settings(), before);
    EXPECT_TRUE(exportFilesLeft().empty());
}

TEST_F(DatabaseSwitchTest, AnExportTheOldDatabaseNoLongerMatchesIsKeptPrivately) {
    // The new database refuses a row: a key the old rows break.
    std::string schema = kSchema;
    schema.insert(schema.rfind(" </table>"), "  <index key_name=\"login\" column_name=\"login\" "
                                             "non_unique=\"0\" Collation=\"A\"/>\n");
    std::ofstream(schemaFile) << schema;
    // A second 'admin' login breaks the added unique login key, so the import fails.
    admin().execute("insert into clients (pool_id, login) values (5, 'admin')");
    // The writer lives only across the switch, so its update runs once, during the import.
    auto writer = std::make_unique<WriterDuringImport>(admin());
    EXPECT_THROW(switchTo(target, w(schemaFile)), vexception);
    writer.reset();

    const auto kept = exportFilesLeft();
    ASSERT_EQ(kept.size(), 1u);
    const std::filesystem::path file = platform::wideToUtf8(kept[0]);
    struct stat fileInfo {
    }, folderInfo{};
    ASSERT_EQ(::stat(file.c_str(), &fileInfo), 0) << file;
    ASSERT_EQ(::stat(file.parent_path().c_str(), &folderInfo), 0);
    // The kept export is readable only by its owner: mode 0600 for the file and 0700 for its
    // folder.
    EXPECT_EQ(fileInfo.st_mode & 0777, 0600u);
    EXPECT_EQ(folderInfo.st_mode & 0777, 0700u);
    // Only the export itself stays in its folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "u3" is a clients login, so the file holds the exported rows.
    EXPECT_NE(text.find("u3"), std::string::npos);
    // The test removes the kept folder itself, since the switch leaves it behind.
    std::filesystem::remove_all(file.parent_path());
}

// Runs work when the switch starts exporting the panel database, its export folder made.
class AtExport : public ILogHandler {
public:
    explicit AtExport(std::function<void()> work) : work_(std::move(work)) {}
    void handle(LogLevel, const vexception&) override {}
    // Runs the work once for every message containing "Exporting DB...".
    void handle(LogLevel, const std::wstring& text) override {
        if (text.find(L"Exporting DB...") != std::wstring::npos)
            work_();
    }

private:
    std::function<void()> work_;
};

// The export folder is made, used and removed inside the temporary folder held when the switch
// began: with that folder moved away and another put at its path, the export writes nothing
// there, and its folder goes from the folder it was made in.
TEST_F(DatabaseSwitchTest, TheExportFolderGoesFromTheFolderItWasMadeIn) {
    std::string temporary = platform::windowsToNativePath(tempPath());
    // Trailing slashes are stripped, keeping a lone "/", so appending ".moved" names a sibling
    // folder rather than a path inside the original.
    while (temporary.size() > 1 && temporary.back() == '/')
        temporary.pop_back();
    const std::string moved = temporary + ".moved";
    {
        // At the start of the export, the temporary folder is moved away and an empty one is made
        // at its old path. An ASSERT inside the lambda returns only from the lambda.
        AtExport swap([&] {
            ASSERT_EQ(::rename(temporary.c_str(), moved.c_str()), 0);
            ASSERT_EQ(::mkdir(temporary.c_str(), 0700), 0);
        });
        // The swap makes the switch fail; the block ends the AtExport before the folders are
        // checked.
        EXPECT_THROW(switchTo(target, w(schemaFile)), vexception);
    }
    // Lists the entries whose names start with "kdx-".
    const auto switchEntries = [](const std::string& folder) {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().rfind("kdx-", 0) == 0)
                found.push_back(entry.path().filename().string());
        return found;
    };
    // The moved folder no longer holds the export folder, and the new folder received nothing.
    EXPECT_EQ(switchEntries(moved), std::vector<std::string>{});
    EXPECT_EQ(switchEntries(temporary), std::vector<std::string>{});
    // Removes the replacement and moves the original temporary folder back, so later tests find it
    // unchanged.
    std::filesystem::remove_all(temporary);
    ASSERT_EQ(::rename(moved.c_str(), temporary.c_str()), 0);
}

TEST_F(DatabaseSwitchTest, ExportAndImportCarryThePanelDatabaseThroughAFile) {
    const std::string file = folder.file("data.xml");
    // Exports the panel database, then changes a value and adds a stray table, so the import must
    // bring back the exported rows.
    VDatabaseSwitch::ExportDataTo(w(file));
    const auto misc = rows(databaseName(), "misc");
    const auto clients = rows(databaseName(), "clients");
    admin().execute("update misc set val = 'changed'");
    admin().execute("create table stray (id int)");

    // The import first applies the schema to an emptied database and then loads the file.
    VDatabaseSwitch::ImportFrom(w(schemaFile), w(file));
    EXPECT_EQ(rows(databaseName(), "misc"), misc);
    EXPECT_EQ(rows(databaseName(), "clients"), clients);
    EXPECT_EQ(admin().rows("show tables like 'stray'").size(), 0u) << "the schema import starts "
                                                                      "from an empty database";
    try {
        // A folder that does not exist makes the export throw, with ExportDataTo as the outermost
        // place.
        VDatabaseSwitch::ExportDataTo(w(folder.file("no/such/folder/data.xml")));
        FAIL() << "no error";
    } catch (const vexception& e) {
        EXPECT_EQ(e.places().back().text, L"VDatabaseSwitch::ExportDataTo");
    }
}

TEST(RestartServices, StopsTheServiceWithItsDependentsAndStartsThemAgain) {
    tovix::test::ScopedTempDir runDir;
    // The run directory is pointed at a temporary folder for this test only.
    tovix::test::ScopedEnv runDirEnv{"TOVIX_RUN_DIR", runDir.path()};
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    // Dependencies are a double-NUL-terminated list. For tovixsrv, one NUL plus the string's own
    // terminator gives the empty list. For kdxweb, the explicit length 10 keeps both NULs after
    // the 8 characters of "tovixsrv", which a plain literal constructor would cut off.
    for (const auto& [name, dependencies] :
         {std::pair<std::wstring, std::wstring>{L"tovixsrv", std::wstring(1, L'\0')},
          {L"kdxweb", std::wstring(L"tovixsrv\0\0", 10)}}) {
        SC_HANDLE handle =
            CreateServiceW(manager, name.c_str(), nullptr, SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                           nullptr, nullptr, nullptr, dependencies.c_str(), nullptr, nullptr);
        ASSERT_NE(handle, nullptr) << GetLastError();
        CloseServiceHandle(handle);
    }
    CloseServiceHandle(manager);
    // kdxweb depends on tovixsrv, so it must be running for the restart to have a dependent to
    // stop.
    service::startStopService(L"kdxweb", true);

    std::vector<std::pair<std::wstring, DWORD>> requests;
    // The hook records each requested transition and reports success. Request 0 marks a start, as
    // the expected list shows.
    platform::services::setTransitionHook(
        [&](const std::wstring& name, DWORD request, SERVICE_STATUS&) {
            requests.emplace_back(name, request);
            return static_cast<DWORD>(ERROR_SUCCESS);
        });
    tovix::test::CapturingLogHandler log;
    restartServices({L"tovixsrv"});
    platform::services::setTransitionHook(nullptr);

    // The dependent stops before tovixsrv, and the starts run in the opposite order.
    EXPECT_EQ(requests,
              (std::vector<std::pair<std::wstring, DWORD>>{{L"kdxweb", SERVICE_CONTROL_STOP},
                                                           {L"tovixsrv", SERVICE_CONTROL_STOP},
                                                           {L"tovixsrv", 0},
                                                           {L"kdxweb", 0}}));
    EXPECT_TRUE(service::isActive(L"tovixsrv"));
    EXPECT_TRUE(service::isActive(L"kdxweb"));
    EXPECT_TRUE(log.has(L"Stopping service tovixsrv..."));
    EXPECT_TRUE(log.has(L"Starting service tovixsrv..."));
}

TEST(StartProductSqlServer, StartsTheServiceOnlyForTheProductsOwnServer) {
    struct Case {
        const wchar_t* host;
        const wchar_t* port;
        bool starts;
    };
    // Only "localhost", in any case, combined with the product port given as the third argument,
    // starts the service. The loopback address, another host, another port or an empty port do
    // not.
    const Case cases[] = {
        {L"localhost", L"8306", true},   {L"LOCALHOST", L"8306", true},
        {L"localhost", L"3306", false},  {L"127.0.0.1", L"8306", false},
        {L"db.example", L"8306", false}, {L"localhost", L"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(c.host) << ":" << c.port);
        // A fresh environment for each case keeps the recorded calls of one case out of the next.
        RecordingEnvironment environment;
        startProductSqlServer(c.host, c.port, L"8306");
        // Starting first sets startup mode 2 and then starts TovixSQLServer.
        EXPECT_EQ(environment.calls,
                  (c.starts ? Calls{L"auto TovixSQLServer 2", L"start TovixSQLServer"} : Calls{}));
    }
}

} // namespace
