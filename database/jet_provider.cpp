/*
 * Adapts the ADO provider to a local database file. connect points the process's TEMP and TMP at
 * admin\db, opens the file and sets the commit properties. Every query and execute call passes
 * through translateForJet. Ids come from the ms_jet_counter table instead of per-table identities.
 * Identity insert, batching and password changes do nothing here, and both import methods raise.
 */
#include "database/jet_provider.h"

#include "database/ado/connection_string.h"
#include "database/statement_translation.h"
#include "database/vdatabase.h"
#include "platform/errors.h"
#include "platform/path_map.h"
#include "runtime/format.h"
#include "runtime/run_time_utils.h"
#include "runtime/vfilename.h"
#include "sysint/tovix_srv_client.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

// The path is built under a function-local mutex, so concurrent callers are serialized.
std::wstring jetTempDirectory() {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    return VFileName::combine(getAdminDir(), L"db");
}

void JetDatabaseProvider::connect(const std::wstring& host, const std::wstring& database,
                                  const std::wstring&, const std::wstring&, int port,
                                  const std::wstring& socket) {
    const std::string directory = platform::windowsToNativePath(jetTempDirectory());
    // setenv overwrites both variables for the whole process. A failure raises with the errno
    // converted to an OS error.
    for (const char* variable : {"TEMP", "TMP"})
        if (setenv(variable, directory.c_str(), 1) != 0)
            throwOsError(L"Unable to set environment variable", platform::errorFromErrno(errno),
                         VPLACE(L"", "JetDatabaseProvider::connect"));
    // Login and password are ignored and passed on empty, since the file needs none.
    VADODatabaseProvider::connect(host, database, L"", L"", port, socket);
    // These properties are set only after the connection is open.
    connection()->setProperty(L"Jet OLEDB:Transaction Commit Mode", 1);
    connection()->setProperty(L"Jet OLEDB:Implicit Commit Sync", 1);
}

std::wstring JetDatabaseProvider::name() {
    return L"Jet";
}

IDatabaseRecordSet* JetDatabaseProvider::query(const std::wstring& statement) {
    return VADODatabaseProvider::query(translateForJet(statement));
}

void JetDatabaseProvider::execute(const std::wstring& statement) {
    VADODatabaseProvider::execute(translateForJet(statement));
}

// There is no identity insert switch, so seedJetCounters' call passes through doing nothing.
void JetDatabaseProvider::setIdentityInsert(const std::wstring&) {}

void JetDatabaseProvider::beginBatch(const std::wstring&) {}

void JetDatabaseProvider::endBatch() {}

// Inserts a row, takes its identity, then deletes every older row. For example, if the counter
// holds row 41, the insert makes 42, the delete removes 41, and 42 is returned. The table and
// column arguments are ignored.
std::int64_t JetDatabaseProvider::nextId(const std::wstring&, const std::wstring&) {
    execute(L"insert into ms_jet_counter(val) values( 0 )");
    const std::int64_t id = lastInsertId();
    execute(format(L"delete from ms_jet_counter where id < %I64d", id));
    return id;
}

bool JetDatabaseProvider::tableExists(const std::wstring& table) {
    for (const auto& entry : connection()->tables())
        if (RunTime::equalNoCase(entry.name, table))
            return true;
    return false;
}

void JetDatabaseProvider::setUserPassword(const std::wstring&, const std::wstring&,
                                          const std::wstring&) {}

// substr(0, 7) also works on names shorter than seven characters, returning the whole name. Only
// entries of type TABLE are kept, so views are left out.
std::vector<std::wstring> JetDatabaseProvider::exportedTables() {
    std::vector<std::wstring> names;
    // The file database's own tables (sqlite_sequence, ...) are no part of the panel's data.
    for (const auto& entry : connection()->tables())
        if (entry.type == L"TABLE" && !RunTime::equalNoCase(entry.name.substr(0, 7), L"sqlite_"))
            names.push_back(entry.name);
    return names;
}

void JetDatabaseProvider::ImportSchema(const std::wstring&, const std::wstring&,
                                       const std::wstring&, const std::wstring&,
                                       const std::wstring&, int, const std::wstring&, bool,
                                       const std::wstring&, const std::wstring&) {
    notImplemented("JetDatabaseProvider::ImportSchema");
}

void JetDatabaseProvider::ImportData(const std::wstring&, const std::wstring&, const std::wstring&,
                                     const std::wstring&, const std::wstring&, int,
                                     const std::wstring&) {
    notImplemented("JetDatabaseProvider::ImportData");
}

std::wstring JetDatabaseProvider::connectionString(const std::wstring& host,
                                                   const std::wstring& database) {
    // The comparison is case-sensitive: "LOCALHOST" raises, while an empty host is accepted.
    if (!host.empty() && host != L"localhost")
        throw vexception(L"Jet support only local databases",
                         VPLACE(L"", "JetDatabaseProvider::connectionString"));
    return L"Provider='Microsoft.Jet.OLEDB.4.0';Data Source=" +
           ado::connectionStringValue(database);
}
