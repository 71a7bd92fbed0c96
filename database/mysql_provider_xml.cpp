// Table XML export and import of the MySQL provider.
#include "database/jet_counters.h"
#include "database/mysql_provider.h"
#include "database/mysql_server_manager.h"
#include "database/mysql_table_importers.h"
#include "database/sql_identifier.h"
#include "database/table_data_layout.h"
#include "database/vdatabase.h"
#include "runtime/format.h"
#include "runtime/vexception.h"

namespace {

// The first column of every row of "show tables", in the server's order.
template <typename Each> void forEachTable(IDatabaseProvider& provider, Each&& each) {
    // The result is held whole in memory, so the callback can run its own queries on the same
    // connection while the table names are still being read.
    VRecordSet tables(provider.query(L"show tables"));
    while (tables.next())
        each(tables.get(0));
}

} // namespace

void MySQLDatabaseProvider::writeAllTables(SaxXmlWriter& writer) {
    forEachTable(*this, [&](const std::wstring& table) { writeTable(writer, table); });
}

void MySQLDatabaseProvider::exportAllTables(XmlDocument& document) {
    forEachTable(*this, [&](const std::wstring& table) { exportTable(document, table); });
}

void MySQLDatabaseProvider::ImportSchema(const std::wstring& schemaFile, const std::wstring& host,
                                         const std::wstring& database, const std::wstring& login,
                                         const std::wstring& password, int port,
                                         const std::wstring& socket, bool createDatabase,
                                         const std::wstring& adminLogin,
                                         const std::wstring& adminPassword) {
    checkSchemaFile(schemaFile); // before anything is dropped
    // With an admin login, the server manager grants the login all rights from any host ('%')
    // before the provider connects; an existing login raises first, before any grant.
    if (!adminLogin.empty()) {
        MySQLServerManager manager(host, adminLogin, adminPassword, port);
        if (manager.userExists(login))
            throw vexception(format(L"User %s already exists", login.c_str()),
                             VPLACE(L"", "MySQLDatabaseProvider::ImportSchema"));
        manager.grantAll(login, password, L"%");
    }
    // No database is named here, since the database may not exist until the statements below
    // create it.
    connect(host, L"", login, password, port, socket);
    if (createDatabase) {
        // The drop runs only without an admin login; with one, CREATE DATABASE raises when the
        // database already exists.
        if (adminLogin.empty())
            execute(L"DROP DATABASE IF EXISTS " + backquoted(database));
        execute(L"CREATE DATABASE " + backquoted(database) + L" DEFAULT CHARSET=utf8;");
    }
    useDatabase(database);
    // The counter table behind nextId is created empty on every schema import, before the importer
    // reads the schema file.
    execute(L"DROP TABLE IF EXISTS `ms_jet_counter`");
    execute(L"CREATE TABLE ms_jet_counter(id int(10) unsigned auto_increment PRIMARY KEY, "
            L"val int(10))");
    MySQLSchemaImporter importer(*this, createDatabase);
    importer.parseURL(schemaFile);
    // Runs after the importer, so it sees the tables the schema created.
    seedJetCounters(*this);
}

void MySQLDatabaseProvider::ImportData(const std::wstring& dataFile, const std::wstring& host,
                                       const std::wstring& database, const std::wstring& login,
                                       const std::wstring& password, int port,
                                       const std::wstring& socket) {
    checkTableDataFile(dataFile); // before a table is emptied
    // Connects to the server's own mysql database first and then switches to the target, which
    // only needs to exist by useDatabase.
    connect(host, L"mysql", login, password, port, socket);
    useDatabase(database);
    MySQLDataImporter importer(*this);
    // The counters are seeded again after the rows are loaded.
    importer.parseURL(dataFile);
    seedJetCounters(*this);
}
