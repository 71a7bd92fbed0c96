// The panel database: the provider the management service names, connected with the panel's
// connection parameters (environment first, then the management service), every statement
// logged before it runs, and the product queries several callers share.
#pragma once

#include "database/vdatabase.h"

#include <memory>
#include <string>

class KDXDatabase {
    // Made first, so that database below refers to an object that is already owned.
    std::unique_ptr<VDatabase> owned_;

public:
    // Builds the configured provider; connects at once when connectNow is set.
    explicit KDXDatabase(bool connectNow = true);
    ~KDXDatabase();
    KDXDatabase(const KDXDatabase&) = delete;
    KDXDatabase& operator=(const KDXDatabase&) = delete;

    // Checks the installation, then connects unless already connected.
    void connect();

    // Log "SQL: " + the statement (passwords masked), then run it.
    void execute(const std::wstring& statement);
    void executeFormat(const wchar_t* formatText, ...);
    VRecordSet query(const std::wstring& statement);
    VRecordSet queryFormat(const wchar_t* formatText, ...);
    // The value made safe inside single quotes.
    std::wstring escape(const std::wstring& value);

    std::wstring getAdminClientId();
    // The client's row, already current. The id must be a decimal number.
    VRecordSet getClient(const std::wstring& clientId);
    // The first non-empty name of the domain; empty when there is none. The id must be a
    // decimal number.
    std::wstring getDomainName(const std::wstring& domainId);
    std::wstring getManagementNodeId();
    // The stored value; defaultValue when the row is missing or the value NULL or empty.
    std::wstring getMiscParam(const std::wstring& name, const std::wstring& defaultValue);
    void setMiscParam(const std::wstring& name, const std::wstring& value);

    VDatabase& database;
    IDatabaseProvider* provider() const { return database.provider(); }
};

// An id taken from data goes into a statement unquoted: only a run of ASCII digits passes.
bool isDecimalId(const std::wstring& id);
// Raises "Invalid <what> ID '<id>': an ID is a decimal number" unless isDecimalId(id).
void requireDecimalId(const std::wstring& id, const wchar_t* what, const char* function);

// The connection parameters: each from its TOVIX_DB_* variable when set and not empty, else
// from the management service. The host is filled only when it is empty on entry; the socket
// only from TOVIX_DB_SOCK.
void readDbConnectionParams(std::wstring& host, std::wstring& database, std::wstring& login,
                            std::wstring& password, int& port, std::wstring& socket);

// Reconnects a provider with freshly read parameters.
class ReconnectCallbackKDX : public IReconnectCallback {
public:
    void reconnect(IDatabaseProvider* provider) override;
};
