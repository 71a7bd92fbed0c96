/*
 * Implements the scripted test database. Every FakeConnection made while a FakeDatabase::Installed
 * is alive shares one FakeDatabase, writes its settings and call records there, and consults its
 * failures and canned results. Each operation goes through call, which records first and only then
 * may throw, so the calls list shows failed attempts too.
 */
#include "database/ado/fake_connection.h"

namespace ado {

void FakeDatabase::addResult(const std::wstring& statement, std::vector<std::wstring> fields,
                             std::vector<std::vector<Value>> rows) {
    // A second result for the same statement replaces the first.
    results[statement] = Recordset(std::move(fields), std::move(rows));
}

void FakeDatabase::failOn(const std::wstring& fragment, std::vector<ErrorRecord> records,
                          HRESULT hr, const std::wstring& description, int times) {
    failures.push_back({fragment, std::move(records), hr, description, times});
}

FakeDatabase::Installed::Installed(std::shared_ptr<FakeDatabase> database)
    : previous_(setConnectionFactory([database]() -> std::unique_ptr<Connection> {
          return std::make_unique<FakeConnection>(database);
      })) {}

FakeDatabase::Installed::~Installed() {
    // Restores the factory that was active when this object was built. Installed objects that end
    // in reverse order of creation therefore each put back the one before them.
    setConnectionFactory(std::move(previous_));
}

void FakeConnection::call(const std::wstring& record) {
    database_->calls.push_back(record);
    // Clearing errors on every call makes errors() report only the latest call's failure. Failures
    // are tried in the order failOn added them, and the first match wins. times 0 marks a used-up
    // entry, and -1 is never decremented, so with times 2 the third matching call passes.
    errors_.clear();
    for (auto& failure : database_->failures) {
        if (failure.times == 0 || record.find(failure.fragment) == std::wstring::npos)
            continue;
        if (failure.times > 0)
            --failure.times;
        errors_ = failure.records;
        throw _com_error(failure.hr, failure.description);
    }
}

void FakeConnection::requireOpen() {
    if (!open_)
        throw _com_error(E_FAIL, L"Operation is not allowed when the object is closed");
}

void FakeConnection::setMode(long mode) {
    database_->mode = mode;
}

void FakeConnection::setConnectionTimeout(long seconds) {
    database_->connectionTimeout = seconds;
}

void FakeConnection::setCommandTimeout(long seconds) {
    database_->commandTimeout = seconds;
}

void FakeConnection::open(const std::wstring& connectionString, const std::wstring& login,
                          const std::wstring& password, long) {
    // Login and password are stored before the call, so a failing open still records them. open_
    // turns true only when call does not throw.
    database_->login = login;
    database_->password = password;
    call(L"open " + connectionString);
    open_ = true;
}

void FakeConnection::close() {
    requireOpen();
    call(L"Close");
    open_ = false;
}

std::shared_ptr<Recordset> FakeConnection::execute(const std::wstring& statement,
                                                   long* recordsAffected, long) {
    requireOpen();
    call(L"execute " + statement);
    // Always reports zero rows and returns an empty recordset; only the call record shows what
    // ran.
    if (recordsAffected)
        *recordsAffected = 0;
    return std::make_shared<Recordset>();
}

std::shared_ptr<Recordset> FakeConnection::openRecordset(const std::wstring& statement, long, long,
                                                         long) {
    requireOpen();
    call(L"query " + statement);
    const auto found = database_->results.find(statement);
    if (found == database_->results.end())
        return std::make_shared<Recordset>();
    // Copies the stored recordset and moves it to its first row, so each query reads from the
    // start and never changes the canned answer.
    auto result = std::make_shared<Recordset>(found->second);
    result->moveFirst();
    return result;
}

long FakeConnection::beginTrans() {
    requireOpen();
    call(L"BeginTrans");
    // Returns the new depth: 1 for the first begin, 2 for a nested one.
    return ++level_;
}

void FakeConnection::commitTrans() {
    requireOpen();
    call(L"CommitTrans");
    --level_;
}

void FakeConnection::rollbackTrans() {
    requireOpen();
    call(L"RollbackTrans");
    --level_;
}

void FakeConnection::setProperty(const std::wstring& name, long value) {
    requireOpen();
    call(L"property " + name + L"=" + std::to_wstring(value));
}

std::vector<CatalogTable> FakeConnection::tables() {
    requireOpen();
    call(L"tables");
    return database_->catalog;
}

} // namespace ado
