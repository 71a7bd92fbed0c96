// The server's advisory lock named after a database (GET_LOCK), taken without waiting on a
// connection of its own and held while that connection stays open: a process that ends, however
// it ends, closes its connections, and the server gives the lock back.
#pragma once

#include "database/vdatabase.h"

#include <string>

class DatabaseAdvisoryLock {
public:
    // Connects to the server of the database with these parameters on the configured provider
    // and asks once for the lock of the database. Only a MySQL server has such locks: with
    // another provider nothing is asked, and held() is true. Raises when the connection fails.
    DatabaseAdvisoryLock(const std::wstring& host, const std::wstring& database,
                         const std::wstring& login, const std::wstring& password, int port,
                         const std::wstring& socket);

    // False when another connection holds the lock; holder() then names that connection's id
    // on the server (empty when it ended in between).
    bool held() const { return held_; }
    const std::wstring& holder() const { return holder_; }

    // Asks the server whether the lock is still this connection's. A connection that was lost
    // (the server restarted, the session was killed) took the lock with it: a new one is made
    // and asks once for the lock. Raises when the server cannot be reached or asked.
    enum class Kept { still, again, lost };
    Kept keep();

private:
    // Asks for the lock without waiting; sets held_ and holder_.
    void ask();

    VDatabase connection_;
    std::wstring host_, database_, login_, password_, socket_;
    int port_ = 0;
    bool held_ = true;
    std::wstring holder_;
};

// The lock's name: "schemalift " and the database name in lower case (database names ignore
// case on a server that ignores the case of table names). A server takes names of at most 64
// characters: a longer one keeps its start and ends in a hash of the whole name.
std::wstring advisoryLockName(const std::wstring& database);
