// The 11.1 statements that differ with the provider, on an SQL Server database through the
// recording stand-in of the ADO layer.
#include "schemalift/steps/steps_11_1.h"
#include "tests/harness/sql_server.h"
#include "tests/harness/capturing_log.h"

#include <gtest/gtest.h>

namespace {

class Steps11_1OnSqlServer : public tovix::test::RecordingSqlServerTest {
protected:
    // Keeps only the recorded calls that begin with "execute UPDATE" and strips the 8-character
    // "execute " prefix, so the list holds the bare UPDATE statements in the order they ran.
    std::vector<std::wstring> executed() const {
        std::vector<std::wstring> found;
        for (const auto& call : db->calls)
            if (call.rfind(L"execute UPDATE", 0) == 0)
                found.push_back(call.substr(8));
        return found;
    }
};

TEST_F(Steps11_1OnSqlServer, DomainButtonsMoveWithTheUpdateFromForm) {
    tovix::test::CapturingLogHandler log;
    UpdateDatabaseOver_11_1_14();
    EXPECT_EQ(executed(),
              std::vector<std::wstring>{
                  L"UPDATE cb SET cb.level = sq.level, cb.level_id = sq.level_id FROM "
                  L"custom_buttons cb, (SELECT cb.id, 4 AS level, d.cl_id AS level_id FROM "
                  L"custom_buttons cb INNER JOIN domains d on cb.level_id = d.id WHERE level = "
                  L"8) sq WHERE cb.id = sq.id"});
    // The step must finish without any message at Error level or above; lower levels are allowed.
    for (const auto& message : log.messages())
        EXPECT_LT(message.level, LogLevel::Error) << message.text;
}

} // namespace
