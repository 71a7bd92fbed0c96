// The whole upgrade, from the oldest database the steps know (10.9) to the last step, run as a
// process on the pre-upgrade panel database: it ends with exit code 0, logs no Error, and the
// converted and hostile values come out right.
#include "columns_after_12_1_6.h"
#include "emoji_settings.h"
#include "steps_12_1_6_to_9_fixture.h"

#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace tovix::test {
namespace {

class FullUpgrade : public Steps12_1Test {
protected:
    void SetUp() override {
        Steps12_1Test::SetUp();
        for (const auto& entry : std::filesystem::directory_iterator(PRODUCT_DB_DIR))
            if (entry.path().extension() == ".xml")
                std::filesystem::copy_file(
                    entry.path(), productRoot() + "/admin/db/" + entry.path().filename().string(),
                    std::filesystem::copy_options::overwrite_existing);
        std::filesystem::create_directories(productRoot() + "/admin/logs");
        for (const auto& entry : std::filesystem::directory_iterator(productRoot() + "/admin/logs"))
            std::filesystem::remove(entry.path());
    }

    // The upgrade log, decoded from UTF-16LE (ASCII is enough to find the levels).
    std::string upgradeLog() const {
        std::string text;
        for (const auto& entry :
             std::filesystem::directory_iterator(productRoot() + "/admin/logs")) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream read;
            read << in.rdbuf();
            const std::string bytes = read.str(); // str() copies: once per file, not per byte
            for (size_t i = 0; i + 1 < bytes.size(); i += 2)
                text += bytes[i + 1] == 0 ? bytes[i] : '?';
        }
        return text;
    }
};

TEST_F(FullUpgrade, From10_9To12_1_9EndsWithCode0AndKeepsEveryValue) {
    addPoolBindingCases();
    // Emoji in a setting the mail server's settings take before misc.val is narrowed.
    admin().execute(kEmojiSpfExplanation);
    const auto miscBefore = keptMiscValues();
    const char* const kAliases = "select id, login, comment from admin_aliases order by id";
    const auto aliasesBefore = rows(kAliases);
    const ProgramRun run = runProgram(SCHEMALIFT_PATH, {"--upgrade", "--from-version=10.9",
                                                        "--to-version=12.1.9", "--no-backup"});
    const std::string log = upgradeLog();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(log.find(" Error: "), std::string::npos) << log;
    EXPECT_NE(log.find("Info: Upgrade step 12.1.9"), std::string::npos);

    for (const auto& expected : columnsAfter)
        EXPECT_EQ(column(expected.table, expected.column), expected.definition)
            << expected.table << "." << expected.column;
    EXPECT_EQ(admin().value("select name from Templates where id = 3"),
              "Unlimited ✓ '€0' «無制限» \\ <&>");
    // Every setting keeps its value except those the upgrade moves to the mail server's
    // settings and the one it turns on; the hostile ones arrive there intact.
    const std::set<std::string> kMovedOrSet{"ml_size",     "rbl_server",        "relay",
                                            "spf_enabled", "spf_exp",           "spf_rule",
                                            "spf_rules",   "send_tech_announce"};
    std::vector<Row> expectedMisc;
    for (const auto& row : miscBefore)
        if (!kMovedOrSet.count(*row[0]))
            expectedMisc.push_back(row);
    std::vector<Row> keptMisc;
    for (const auto& row : keptMiscValues())
        if (std::find_if(expectedMisc.begin(), expectedMisc.end(),
                         [&](const Row& kept) { return kept[0] == row[0]; }) != expectedMisc.end())
            keptMisc.push_back(row);
    EXPECT_EQ(keptMisc, expectedMisc);
    EXPECT_EQ(rows("select value from ServiceNodeConfiguration where name in ('rbl_server', "
                   "'spf_exp') order by name"),
              (std::vector<Row>{{"zen.example.org'; DROP TABLE misc; --"},
                                {"Rejected 🚫 by \"SPF\": <%{i}> & \\ back\nslash"}}));
    EXPECT_EQ(admin().value("select val from misc where param = 'send_tech_announce'"), "true");
    // The aliases keep their logins and comments through the conversion to accounts and the
    // redefinition of their account ids, and each one points at its account.
    EXPECT_EQ(rows(kAliases), aliasesBefore);
    EXPECT_EQ(admin().value("select count(*) from admin_aliases t left join accounts a on "
                            "a.id = t.account_id where a.id is null"),
              "0");
    EXPECT_EQ(rows("select value from bigparameters"),
              (std::vector<Row>{{"line one\nline 'two' \\ <b>"}}));
    // The pool links the database held before 11.1.0 went with the table 11.1.0 creates anew:
    // the additional domains take the pools the conversion gave their webspaces, one each, and
    // every link names a pool that exists.
    EXPECT_EQ(rows(kNewBindings), (std::vector<Row>{{"5001", "1"}, {"5003", "2"}, {"5004", "1"}}));
    EXPECT_EQ(rows("select domainId from IisAppPoolDomains group by domainId having count(*) > 1"),
              std::vector<Row>{});
    EXPECT_EQ(rows("select d.poolId from IisAppPoolDomains d left join IisAppPools p on p.id = "
                   "d.poolId where p.id is null"),
              std::vector<Row>{});
    EXPECT_EQ(admin().value("select count(*) from actions where name like 'domain\\_limit%'"), "4");
    EXPECT_EQ(admin().value("select count(*) from TraceFailedRequestsProviders"), "4");
    EXPECT_EQ(column("smb_apsPackages", "isNonStorefrontCommercial"), Row{});
    EXPECT_EQ(column("BackupsScheduled", "split_size"),
              (Row{"bigint(20) unsigned", "NO", "0", ""}));
    EXPECT_FALSE(tableExists("QMT"));
}

// Settings rows that hold secrets go through the upgrade's statements (misc is imported again,
// the clients' parameters converted): no level of the log shows any piece of them, while the
// names of the settings stay readable.
TEST_F(FullUpgrade, SecretSettingsRowsLeaveNoPieceInTheLog) {
    const struct {
        const char* table;
        const char* row;
        const char* secret;
    } planted[] = {
        {"misc", "('smtp_password', 'Sm7p-Qx4Kd9')", "Sm7p-Qx4Kd9"},
        {"misc", "('api_key', 'Ap1k-Zr8Wm2')", "Ap1k-Zr8Wm2"},
        {"misc", "('System User Password', 'Sy5u-Lb3Nv6')", "Sy5u-Lb3Nv6"},
        {"cl_param", "(1, 'apiToken', 'Ct0k-Hj2Ye7')", "Ct0k-Hj2Ye7"},
        {"cl_param", "(3, 'ftp_password', 'Cf7p-Gd9Ws1')", "Cf7p-Gd9Ws1"},
    };
    for (const auto& row : planted)
        admin().execute(std::string("insert into ") + row.table + " values " + row.row);
    const ProgramRun run = runProgram(SCHEMALIFT_PATH, {"--upgrade", "--from-version=10.9",
                                                        "--to-version=12.1.9", "--no-backup"});
    const std::string log = upgradeLog();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(log.find("'smtp_password'"), std::string::npos);
    for (const auto& row : planted) {
        const std::string secret = row.secret;
        for (std::size_t at = 0; at + 4 <= secret.size(); ++at) {
            EXPECT_EQ(log.find(secret.substr(at, 4)), std::string::npos)
                << secret.substr(at, 4) << " of " << row.table;
            EXPECT_EQ(run.output.find(secret.substr(at, 4)), std::string::npos);
        }
    }
}

} // namespace
} // namespace tovix::test
