/*
 * Carries out the data-access connection interface on ODBC. odbcConnectionString maps the provider
 * and pairs of an ADO connection string to an ODBC string for one of two drivers. OdbcConnection
 * keeps a session, the chosen dialect, timeouts, transaction level and last errors in State. It
 * routes session calls through State::guarded, so driver failures become _com_error values and
 * fill errors(). open must come first: apart from the setters, state and errors, every call raises
 * while the session is not connected.
 */
#include "database/ado/odbc_connection.h"

#include "database/ado/connection_string.h"
#include "database/ado/odbc_session.h"
#include "platform/path_map.h"
#include "platform/text.h"

#include <cwctype>

namespace ado {

namespace {

constexpr HRESULT kProviderNotFound = static_cast<HRESULT>(0x800A0E7A);
constexpr HRESULT kItemNotFound = static_cast<HRESULT>(0x800A0CC1);
constexpr HRESULT kObjectClosed = static_cast<HRESULT>(0x800A0E78);
constexpr HRESULT kObjectOpen = static_cast<HRESULT>(0x800A0E79);

// Tells which driver family the provider maps to; None makes odbcConnectionString raise.
enum class Dialect { None, SqlServer, FileDatabase };

std::wstring lower(std::wstring text) {
    for (auto& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// A value between braces, as ODBC connection strings quote.
std::wstring braced(const std::wstring& value) {
    return enclosed(value, L'{', L'}');
}

std::wstring valueOf(const std::map<std::wstring, std::wstring>& pairs, const wchar_t* name) {
    const auto found = pairs.find(name);
    return found == pairs.end() ? std::wstring() : found->second;
}

// Matches SQLOLEDB alone or with a version suffix such as SQLOLEDB.1, and any Microsoft.Jet.OLEDB.
// version, in any case.
Dialect dialectOf(const std::wstring& adoConnectionString) {
    const std::wstring name =
        lower(valueOf(parseConnectionString(adoConnectionString), L"provider"));
    if (name == L"sqloledb" || name.rfind(L"sqloledb.", 0) == 0)
        return Dialect::SqlServer;
    if (name.rfind(L"microsoft.jet.oledb.", 0) == 0)
        return Dialect::FileDatabase;
    return Dialect::None;
}

bool isIdentityQuery(const std::wstring& statement) {
    // Blanks, line ends and trailing ";" around the statement are ignored, and case does not
    // matter, so "  select @@Identity ;\n" matches.
    const size_t begin = statement.find_first_not_of(L" \t\r\n");
    const size_t end = statement.find_last_not_of(L" \t\r\n;");
    if (begin == std::wstring::npos)
        return false;
    return lower(statement.substr(begin, end + 1 - begin)) == L"select @@identity";
}

} // namespace

std::wstring odbcConnectionString(const std::wstring& adoConnectionString) {
    const auto pairs = parseConnectionString(adoConnectionString);
    const std::wstring source = valueOf(pairs, L"data source");
    switch (dialectOf(adoConnectionString)) {
    case Dialect::SqlServer: {
        std::wstring text = L"DRIVER={FreeTDS}";
        // The last comma splits host from port: db,1433 gives SERVER={db};PORT={1433}. Without a
        // comma, substr takes the whole source and no PORT is written.
        const size_t comma = source.rfind(L',');
        text += L";SERVER=" + braced(source.substr(0, comma));
        if (comma != std::wstring::npos)
            text += L";PORT=" + braced(source.substr(comma + 1));
        const std::wstring catalog = valueOf(pairs, L"initial catalog");
        if (!catalog.empty())
            text += L";DATABASE=" + braced(catalog);
        return text + L";ClientCharset=UTF-8";
    }
    case Dialect::FileDatabase: {
        // The file database driver reads a value up to the next ";" and knows no quoting.
        const std::wstring path = platform::utf8ToWide(platform::windowsToNativePath(source));
        if (path.find(L';') != std::wstring::npos)
            throw _com_error(E_INVALIDARG,
                             L"The path of a database file cannot hold \";\": " + path);
        // The driver takes these for a database in memory, which vanishes with the connection.
        if (path.empty() || path == L":memory:" || lower(path.substr(0, 5)) == L"file:")
            throw _com_error(E_INVALIDARG, L"\"" + path +
                                               L"\" names no database file: give the path of "
                                               L"the file");
        // NoCreat=1 goes with the header's rule that the database file must already exist.
        return L"DRIVER={SQLite3};Database=" + path + L";NoCreat=1";
    }
    case Dialect::None:
        break;
    }
    // Reached for Dialect::None, including a string that names no provider at all.
    throw _com_error(kProviderNotFound,
                     L"Provider cannot be found. It may not be properly installed.");
}

struct OdbcConnection::State {
    odbc::Session session;
    Dialect dialect = Dialect::None;
    // These defaults hold until the setters change them. The login timeout is read at connect and
    // the command timeout at each statement.
    long connectionTimeout = 15;
    long commandTimeout = 30;
    // The level is 0 outside a transaction and 1 inside one; transactions here do not nest.
    long level = 0;
    std::vector<ErrorRecord> errors;

    void requireOpen() {
        if (!session.connected())
            throw _com_error(kObjectClosed, L"Operation is not allowed when the object is closed.");
    }

    // Runs a call of the session: its failure becomes the connection's errors and a _com_error
    // with the driver's first text.
    template <typename Call> auto guarded(Call&& call) {
        try {
            // Errors are cleared only after the call succeeds, so they always describe the latest
            // guarded call. Calls with nothing to return hand back 0, because the template returns
            // whatever the call returns.
            auto result = call();
            errors.clear();
            return result;
        } catch (const odbc::Failure& failure) {
            errors = failure.records;
            throw _com_error(E_FAIL, errors.empty() ? failure.what : errors.front().description);
        }
    }

    odbc::Result run(const std::wstring& statement, bool fetch) {
        requireOpen();
        // On a file database the identity query is swapped for SQLite's last_insert_rowid(), so
        // callers can use the SQL Server form on both dialects.
        const std::wstring sent = dialect == Dialect::FileDatabase && isIdentityQuery(statement)
                                      ? L"SELECT last_insert_rowid()"
                                      : statement;
        return guarded([&] { return session.run(sent, commandTimeout, fetch); });
    }

    void endTransaction(bool commit) {
        requireOpen();
        // Ending when no transaction is open is refused before the driver is touched.
        if (level == 0)
            throw _com_error(E_FAIL, L"No transaction is active.");
        guarded([&] {
            session.endTransaction(commit);
            return 0;
        });
        // The level drops as soon as the end succeeds, so a failure to restore auto-commit
        // afterwards still leaves no transaction counted. A failed end keeps level 1, so a
        // rollback can still be tried.
        level = 0;
        guarded([&] {
            session.setAutoCommit(true);
            return 0;
        });
    }
};

OdbcConnection::OdbcConnection() : state_(std::make_unique<State>()) {}

OdbcConnection::~OdbcConnection() = default;

void OdbcConnection::setMode(long) {
    // Connections are always opened for reading and writing.
}

void OdbcConnection::setConnectionTimeout(long seconds) {
    state_->connectionTimeout = seconds;
}

void OdbcConnection::setCommandTimeout(long seconds) {
    state_->commandTimeout = seconds;
}

void OdbcConnection::open(const std::wstring& connectionString, const std::wstring& login,
                          const std::wstring& password, long) {
    State& s = *state_;
    // A second open is refused rather than replacing the live session.
    if (s.session.connected())
        throw _com_error(kObjectOpen, L"Operation is not allowed when the object is open.");
    s.errors.clear();
    std::wstring text = odbcConnectionString(connectionString);
    // Login and password go in braces with any "}" doubled, so a ";" in them stays part of the
    // value: a}b is written as PWD={a}}b}.
    if (!login.empty())
        text += L";UID=" + braced(login);
    if (!password.empty())
        text += L";PWD=" + braced(password);
    // Kept for run and setProperty, which rewrite the identity query and accept the file
    // database's properties.
    s.dialect = dialectOf(connectionString);
    // The file database's driver has narrow calls only.
    const odbc::TextCalls calls =
        s.dialect == Dialect::FileDatabase ? odbc::TextCalls::NarrowUtf8 : odbc::TextCalls::Wide;
    s.guarded([&] {
        s.session.connect(text, s.connectionTimeout, calls);
        return 0;
    });
    // Only a successful connect resets the level.
    s.level = 0;
}

void OdbcConnection::close() {
    State& s = *state_;
    s.requireOpen();
    // The disconnect result is not checked, and errors() keeps whatever the last guarded call
    // left.
    s.session.disconnect();
    s.level = 0;
}

long OdbcConnection::state() {
    return state_->session.connected() ? adStateOpen : adStateClosed;
}

namespace {

std::shared_ptr<Recordset> recordsetOf(odbc::Result result) {
    return std::make_shared<Recordset>(std::move(result.names), std::move(result.rows));
}

} // namespace

std::shared_ptr<Recordset> OdbcConnection::execute(const std::wstring& statement,
                                                   long* recordsAffected, long options) {
    // Rows are fetched unless adExecuteNoRecords is among the options; the affected count comes
    // from the driver either way.
    odbc::Result result = state_->run(statement, !(options & adExecuteNoRecords));
    if (recordsAffected)
        *recordsAffected = result.affected;
    return recordsetOf(std::move(result));
}

std::shared_ptr<Recordset> OdbcConnection::openRecordset(const std::wstring& statement, long, long,
                                                         long) {
    return recordsetOf(state_->run(statement, true));
}

long OdbcConnection::beginTrans() {
    State& s = *state_;
    s.requireOpen();
    if (s.level > 0)
        throw _com_error(E_FAIL, L"Only one transaction can be open on a connection.");
    // Auto-commit is turned off first, and the level is set only once that succeeds.
    s.guarded([&] {
        s.session.setAutoCommit(false);
        return 0;
    });
    return s.level = 1;
}

void OdbcConnection::commitTrans() {
    state_->endTransaction(true);
}

void OdbcConnection::rollbackTrans() {
    state_->endTransaction(false);
}

std::vector<ErrorRecord> OdbcConnection::errors() {
    return state_->errors;
}

void OdbcConnection::setProperty(const std::wstring& name, long value) {
    State& s = *state_;
    s.requireOpen();
    // Only the file database knows any property; every other name, and every name on SQL Server,
    // raises item not found.
    if (s.dialect == Dialect::FileDatabase) {
        // Commits of a file database reach the disk before they return.
        if (name == L"Jet OLEDB:Transaction Commit Mode") {
            // Commit mode 1 selects full synchronous writes; any other value selects normal.
            s.run(value == 1 ? L"PRAGMA synchronous=FULL" : L"PRAGMA synchronous=NORMAL", false);
            return;
        }
        // This property is accepted and ignored.
        if (name == L"Jet OLEDB:Implicit Commit Sync")
            return;
    }
    throw _com_error(kItemNotFound, L"Item cannot be found in the collection corresponding to "
                                    L"the requested name or ordinal.");
}

std::vector<CatalogTable> OdbcConnection::tables() {
    State& s = *state_;
    s.requireOpen();
    return s.guarded([&] { return s.session.tables(); });
}

} // namespace ado
