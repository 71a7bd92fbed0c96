// The two owners of the data-access objects: VADOConnection opens a connection with its
// time-outs, runs statements and collects the error texts; VADORecordSet opens a result.
#pragma once

#include "database/ado/ado.h"
#include "runtime/vexception.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class VADOConnection {
public:
    // Opens a new connection (a held one is released first). The time-outs come from the
    // configuration key (ADOConnectionTimeout, at least 60 s; ADOCommandTimeout, at least
    // 120 s). A refused open raises a vexception with the driver's error texts.
    void open(const std::wstring& connectionString, const std::wstring& login,
              const std::wstring& password, long options, long mode);
    // Logs "ADO query: " + the statement (passwords masked), then runs it.
    std::shared_ptr<ado::Recordset> execute(const std::wstring& statement, long* recordsAffected,
                                            long options);
    // The descriptions of the current errors joined by one blank.
    std::wstring errorText();
    // (native error code as decimal text, description), in the driver's order.
    std::vector<std::pair<std::wstring, std::wstring>> errors();

    bool exists() const { return connection_ != nullptr; }
    // The connection object; raises _com_error E_POINTER when there is none.
    ado::Connection& operator*() const;
    ado::Connection* operator->() const { return &**this; }

    // The error raised for a failed call: the connection's error texts, or the call's own
    // text when the driver left none.
    vexception failure(const _com_error& error, const char* function, int line);

private:
    std::unique_ptr<ado::Connection> connection_;
};

class VADORecordSet {
public:
    // Logs "ADO open recordset: " + the statement (passwords masked), then opens its whole
    // result on the connection.
    void open(const std::wstring& statement, VADOConnection& connection, long cursorType,
              long lockType, long options);
    // The result; raises _com_error E_POINTER before a successful open.
    ado::Recordset& operator*() const;
    ado::Recordset* operator->() const { return &**this; }
    void reset() { recordset_.reset(); }

private:
    std::shared_ptr<ado::Recordset> recordset_;
};
