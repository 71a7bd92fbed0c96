// The upgrade history on an SQL Server database, through the recording stand-in of the ADO layer.
#include "schemalift/upgrade_history.h"
#include "tests/harness/capturing_log.h"
#include "tests/harness/sql_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::wstring>;

class UpgradeHistoryOnSqlServer : public tovix::test::RecordingSqlServerTest {
protected:
    // The statements the provider ran, without the connection's own set-up.
    Calls statements() const {
        Calls found;
        for (const auto& call : db->calls)
            if (call.rfind(L"query ", 0) == 0 || call.rfind(L"execute INSERT", 0) == 0 ||
                call.rfind(L"execute SELECT", 0) == 0)
                found.push_back(call);
        return found;
    }
};

TEST_F(UpgradeHistoryOnSqlServer, InsertsWithTheServersClockAndQuotesTheVersions) {
    tovix::test::CapturingLogHandler log;
    // The quote in 12.1'9 appears doubled as '' inside N'...' literals, and the empty mu also
    // matches rows where mu is NULL.
    EXPECT_EQ(saveUpgradeHistoryTracked(L"12.1'9", L""), 0);
    EXPECT_EQ(statements(),
              (Calls{L"query SELECT * FROM [upgrade_history] WHERE [version_info] = N'12.1''9' "
                     L"AND ([mu] = N'' OR [mu] IS NULL)",
                     L"execute INSERT INTO upgrade_history(upgrade_date, version_info, mu) "
                     L"VALUES(getdate(), N'12.1''9', N'')"}));
    // The logged copy of the insert uses plain '...' literals where the executed one uses N'...'.
    EXPECT_TRUE(log.has(L"SQL: INSERT INTO upgrade_history(upgrade_date, version_info, mu) "
                        L"VALUES(getdate(), '12.1''9', '')"));
}

TEST_F(UpgradeHistoryOnSqlServer, AnExistingRowLeavesTheTableAlone) {
    // With a matching row queued as the lookup's result, no INSERT follows, so exactly one
    // statement is recorded.
    db->addResult(L"SELECT * FROM [upgrade_history] WHERE [version_info] = N'12.1.9' AND ([mu] = "
                  L"N'2')",
                  {L"version_info"}, {{ado::Value::ofText(L"12.1.9")}});
    EXPECT_EQ(saveUpgradeHistoryTracked(L"12.1.9", L"2"), 0);
    EXPECT_EQ(statements().size(), 1u);
}

TEST_F(UpgradeHistoryOnSqlServer, AFailedStatementIsLoggedUnderTheHistoryBlock) {
    // Error 208 on the INSERT makes the call return 1, and the log carries the server's text plus
    // a trace line naming the history block.
    db->failOn(L"INSERT", {{208, L"Invalid object name 'upgrade_history'."}});
    tovix::test::CapturingLogHandler log;
    EXPECT_EQ(saveUpgradeHistoryTracked(L"12.1.9", L""), 1);
    EXPECT_TRUE(log.contains(L"Invalid object name 'upgrade_history'."));
    EXPECT_TRUE(log.contains(L"\n   at Updating upgrade history(UpdateUpgradeHistory line "));
}

} // namespace
