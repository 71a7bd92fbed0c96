// A scripted stand-in for a database behind the ADO providers, for tests: it records every
// call, answers queries with canned results and fails the calls a test names.
//
//     auto db = std::make_shared<ado::FakeDatabase>();
//     ado::FakeDatabase::Installed installed(db);   // connections of this scope use it
//     db->addResult(L"SELECT @@IDENTITY", {L"id"}, {{ado::Value::ofInteger(7)}});
//     db->failOn(L"insert into", {{547, L"constraint violated"}});
//     ... provider work ...
//     EXPECT_EQ(db->calls, ...);
#pragma once

#include "database/ado/ado.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ado {

struct FakeDatabase {
    // "open <connection string>", "execute <statement>", "query <statement>", "BeginTrans",
    // "CommitTrans", "RollbackTrans", "Close", "property <name>=<value>", "tables".
    std::vector<std::wstring> calls;
    // What the last open was given.
    long mode = 0;
    std::optional<long> connectionTimeout;
    std::optional<long> commandTimeout;
    std::wstring login;
    std::wstring password;
    std::vector<CatalogTable> catalog;

    // The answer to a query of exactly this statement (any other query gets an empty result
    // without fields).
    void addResult(const std::wstring& statement, std::vector<std::wstring> fields,
                   std::vector<std::vector<Value>> rows);
    // The next `times` calls whose record (see calls) contains the fragment raise _com_error
    // hr with the description, and errors() lists the records; times -1 means every such call.
    void failOn(const std::wstring& fragment, std::vector<ErrorRecord> records, HRESULT hr = E_FAIL,
                const std::wstring& description = L"", int times = -1);

    // Lets the connections made in its scope use the database; the previous factory returns
    // when it ends.
    class Installed {
    public:
        explicit Installed(std::shared_ptr<FakeDatabase> database);
        ~Installed();
        Installed(const Installed&) = delete;
        Installed& operator=(const Installed&) = delete;

    private:
        ConnectionFactory previous_;
    };

    struct Failure {
        std::wstring fragment;
        std::vector<ErrorRecord> records;
        HRESULT hr;
        std::wstring description;
        int times;
    };
    std::map<std::wstring, Recordset> results;
    std::vector<Failure> failures;
};

class FakeConnection : public Connection {
public:
    explicit FakeConnection(std::shared_ptr<FakeDatabase> database)
        : database_(std::move(database)) {}

    void setMode(long mode) override;
    void setConnectionTimeout(long seconds) override;
    void setCommandTimeout(long seconds) override;
    void open(const std::wstring& connectionString, const std::wstring& login,
              const std::wstring& password, long options) override;
    void close() override;
    long state() override { return open_ ? adStateOpen : adStateClosed; }
    std::shared_ptr<Recordset> execute(const std::wstring& statement, long* recordsAffected,
                                       long options) override;
    std::shared_ptr<Recordset> openRecordset(const std::wstring& statement, long cursorType,
                                             long lockType, long options) override;
    long beginTrans() override;
    void commitTrans() override;
    void rollbackTrans() override;
    std::vector<ErrorRecord> errors() override { return errors_; }
    void setProperty(const std::wstring& name, long value) override;
    std::vector<CatalogTable> tables() override;

private:
    // Records the call and raises when a failure matches it.
    void call(const std::wstring& record);
    void requireOpen();

    std::shared_ptr<FakeDatabase> database_;
    bool open_ = false;
    long level_ = 0;
    std::vector<ErrorRecord> errors_;
};

} // namespace ado
