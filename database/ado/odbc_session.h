// The unixODBC driver-manager calls of the ODBC backend, kept apart from the rest of the code
// because the ODBC headers declare Windows type names of their own.
#pragma once

#include "database/ado/types.h"

#include <memory>
#include <string>
#include <vector>

namespace ado::odbc {

// A refused call: the diagnostic records the driver gave (possibly none) and what was tried.
struct Failure {
    std::vector<ErrorRecord> records;
    std::wstring what;
};

struct Result {
    std::vector<std::wstring> names;
    std::vector<std::vector<Value>> rows;
    long affected = 0;
};

// How text crosses the calls to the driver: through the wide calls as UTF-16, or through the
// narrow ones as UTF-8 for a driver that has only those (the driver manager's own conversion
// for such a driver loses every character it cannot map).
enum class TextCalls { Wide, NarrowUtf8 };

// One ODBC connection. Every failing call throws Failure.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void connect(const std::wstring& connectionString, long loginTimeoutSeconds,
                 TextCalls textCalls);
    void disconnect();
    bool connected() const;
    // Runs the statement; with fetch its whole result is read. A statement that touched no row
    // is not a failure.
    Result run(const std::wstring& statement, long timeoutSeconds, bool fetch);
    void setAutoCommit(bool on);
    void endTransaction(bool commit);
    // Every table of the open database.
    std::vector<CatalogTable> tables();

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
};

} // namespace ado::odbc
