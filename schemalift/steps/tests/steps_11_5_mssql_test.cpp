// The plans' PHP handler conversion on an SQL Server database, through the recording stand-in
// of the ADO layer.
#include "schemalift/steps/steps_11_5_to_11_6.h"
#include "tests/harness/capturing_log.h"
#include "tests/harness/sql_server.h"

#include <gtest/gtest.h>

namespace {

using Calls = std::vector<std::wstring>;

// Fixture for the PHP handler conversion on SQL Server, checked through the calls its db records.
class PlanHandlersOnSqlServer : public tovix::test::RecordingSqlServerTest {
protected:
    // Keeps the recorded calls in order but leaves out those starting with "open " or "property "
    // and the bare Close call. rfind with position 0 tests for a prefix.
    Calls statements() const {
        Calls found;
        for (const auto& call : db->calls)
            if (call.rfind(L"open ", 0) != 0 && call.rfind(L"property ", 0) != 0 &&
                call != L"Close")
                found.push_back(call);
        return found;
    }
};

// The query the conversion is expected to send. It joins each plan's handler type with its
// version, using + with N'-' between them, so type fastcgi and version 5.3 give fastcgi-5.3.
const wchar_t kPlanHandlers[] =
    L"SELECT [t].[tmpl_id] AS [tmplId], [t].[value] + N'-' + [v].[value] AS [handlerId] FROM "
    L"[TmplData] AS [t] INNER JOIN [TmplData] AS [v] ON [t].[tmpl_id] = [v].[tmpl_id] WHERE "
    L"[t].[element] = N'php_handler_type' AND [v].[element] = N'php_version'";
// The deletion of the old settings, with the execute prefix under which the db records statements.
const wchar_t kDropOldSettings[] = L"execute DELETE FROM [TmplData] WHERE [element] = "
                                   L"N'php_handler_type' OR [element] = N'php_version'";

TEST_F(PlanHandlersOnSqlServer, JoinsWithPlusQuotesTheHandlerIdAndSkipsAnIdThatIsNoNumber) {
    // The handler query is answered with two rows. Id 7 is a number, while the id 8 OR 1=1 is not.
    db->addResult(kPlanHandlers, {L"tmplId", L"handlerId"},
                  {{ado::Value::ofText(L"7"), ado::Value::ofText(L"it's-5.4")},
                   {ado::Value::ofText(L"8 OR 1=1"), ado::Value::ofText(L"cgi-5")}});
    tovix::test::CapturingLogHandler log;
    // Calls the conversion itself, without the rest of step 11.5.19.
    convertPlansPhpHandlerSettings();
    // Only plan 7 gets a delete and an insert, and the quote in its handler id is doubled as
    // N'it''s-5.4'. The skipped row does not stop the commit.
    EXPECT_EQ(statements(),
              (Calls{L"execute SET DATEFORMAT ymd",
                     L"execute SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED", L"BeginTrans",
                     std::wstring(L"query ") + kPlanHandlers,
                     L"execute DELETE FROM [TmplData] WHERE [tmpl_id] = 7 AND [element] = "
                     L"N'php_handler_id'",
                     L"execute INSERT INTO [TmplData] ([tmpl_id], [element], [value]) VALUES (7, "
                     L"N'php_handler_id', N'it''s-5.4')",
                     kDropOldSettings, L"CommitTrans"}));
    // The skipped id is named in the log rather than built into a statement.
    EXPECT_TRUE(log.contains(L"The id '8 OR 1=1' is not a decimal number"));
}

TEST_F(PlanHandlersOnSqlServer, AFailureRollsBackAndReachesTheBlock) {
    db->addResult(kPlanHandlers, {L"tmplId", L"handlerId"},
                  {{ado::Value::ofText(L"7"), ado::Value::ofText(L"fastcgi-5.3")}});
    // Every INSERT INTO fails with error 547, so the insert for plan 7 fails.
    db->failOn(L"INSERT INTO", {{547, L"constraint violated"}});
    tovix::test::CapturingLogHandler log;
    // Runs the whole step, so the test also shows how the step handles the failed block.
    UpdateDatabaseOver_11_5_19();
    const Calls calls = statements();
    // The failed insert rolls the transaction back. The old settings are not deleted and nothing
    // is committed.
    EXPECT_NE(std::find(calls.begin(), calls.end(), L"RollbackTrans"), calls.end());
    EXPECT_EQ(std::find(calls.begin(), calls.end(), std::wstring(kDropOldSettings)), calls.end());
    EXPECT_EQ(std::find(calls.begin(), calls.end(), L"CommitTrans"), calls.end());
    // The database's message and the block it came from both reach the log.
    EXPECT_TRUE(log.contains(L"constraint violated"));
    EXPECT_TRUE(log.contains(
        L"\n   at Convert plans PHP handler settings(UpdateDatabaseOver_11_5_19 line "));
    // The hosting conversion is not possible on this provider: logged under its own block.
    EXPECT_TRUE(log.contains(L"\n   at Update table hosting(UpdateDatabaseOver_11_5_19 line "));
}

} // namespace
