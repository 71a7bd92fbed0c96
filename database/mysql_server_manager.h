// Administration of a MySQL server through its mysql database: accounts and grants.
#pragma once

#include "database/vdatabase.h"

#include <string>

class MySQLServerManager : public VDatabase {
public:
    // Connects at once (see connect).
    MySQLServerManager(const std::wstring& host, const std::wstring& login,
                       const std::wstring& password, int port);

    // Connects to the mysql database over TCP and switches the session to new passwords.
    void connect(const std::wstring& host, const std::wstring& login, const std::wstring& password,
                 int port);
    // Formats like format, logs "SQL: " + the statement (passwords masked) and runs it.
    void executeFormat(const wchar_t* formatText, ...);
    void grantAll(const std::wstring& user, const std::wstring& password, const std::wstring& host);
    bool userExists(const std::wstring& user);
};
