// A MySQL provider connected to the test's own database, with the log captured.
#pragma once

#include "database/mysql_provider.h"
#include "runtime/text.h"
#include "tests/harness/capturing_log.h"
#include "tests/harness/mariadb.h"

#include <memory>
#include <string>

namespace tovix::test {

inline std::wstring w(const std::string& text) {
    return wstr(text, CP_UTF8);
}

// Connects over TCP, or over the private socket with useSocket.
inline void connectToTestDatabase(IDatabaseProvider& provider, const std::string& database,
                                  bool useSocket = false) {
    const auto& server = mariaDbServer();
    provider.connect(w(server.host), w(database), w(server.login), w(server.password),
                     static_cast<int>(server.port), useSocket ? w(server.socket) : L"");
}

class ProviderTest : public MariaDbTest {
protected:
    void SetUp() override {
        MariaDbTest::SetUp();
        provider = std::make_unique<MySQLDatabaseProvider>();
        connectToTestDatabase(*provider, databaseName());
        log = std::make_unique<CapturingLogHandler>();
    }
    void TearDown() override {
        log.reset();
        provider.reset();
        MariaDbTest::TearDown();
    }

    std::unique_ptr<MySQLDatabaseProvider> provider;
    std::unique_ptr<CapturingLogHandler> log;
};

} // namespace tovix::test
