// schemalift run as a process over the 11.0 steps on the pre-upgrade panel database.
#include "emoji_settings.h"
#include "step_test.h"

#include "tests/support/program_run.h"

namespace tovix::test {
namespace {

using Rows = std::vector<Row>;

// Starts the schemalift executable as a child process against the fixture database and checks the
// outcome through the database and through the log files the run writes under admin\logs.
class Upgrade11_0Program : public StepTest {
protected:
    // Defaults to a 10.9 to 11.0.9 upgrade. The logs folder is created first because upgradeLog
    // walks it with a directory_iterator, which throws if the folder does not exist.
    ProgramRun upgrade(const std::string& from = "10.9", const std::string& to = "11.0.9") {
        std::filesystem::create_directories(productRoot() + "/admin/logs");
        return runProgram(SCHEMALIFT_PATH,
                          {"--upgrade", "--from-version=" + from, "--to-version=" + to});
    }

    // The upgrade log files of this run, as UTF-8 (the log is UTF-16LE).
    std::string upgradeLog() {
        std::string text;
        for (const auto& entry :
             std::filesystem::directory_iterator(productRoot() + "/admin/logs")) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            const std::string raw = bytes.str();
            std::wstring wide;
            // Pairs bytes little-endian, low byte first. For example, 0x1F then 0x04 gives 0x041F.
            // The unsigned char casts keep bytes of 0x80 and above from sign-extending, and an odd
            // trailing byte is dropped.
            for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
                wide += static_cast<wchar_t>(static_cast<unsigned char>(raw[i]) |
                                             static_cast<unsigned char>(raw[i + 1]) << 8);
            // Each file is appended in the order the directory iterator yields it, which the
            // standard leaves unspecified.
            text += cstr(wide, CP_UTF8);
        }
        return text;
    }

    // Removes the logs folder and every file the run wrote before the base class tears down.
    void TearDown() override {
        std::filesystem::remove_all(productRoot() + "/admin/logs");
        StepTest::TearDown();
    }
};

// Runs the whole upgrade once, checks that every value is preserved, then runs it again and
// requires every checked table to be identical.
TEST_F(Upgrade11_0Program, UpgradesThePanelDatabaseKeepingEveryValueAndASecondRunLosesNothing) {
    // The emoji setting is inserted before misc is captured, so it is part of the comparison after
    // the upgrade.
    admin().execute(kEmojiSetting);
    // send_tech_announce is left out because the upgrade sets it to "true", as checked further
    // down.
    const auto miscBefore = admin().rows("select * from misc where param <> "
                                         "'send_tech_announce' order by 1");
    const auto sessionsBefore = admin().rows("select sess_id, data from sessions order by 1");
    const auto keysBefore = admin().rows("select * from secret_keys order by 1");
    const auto aliasesBefore =
        admin().rows("select id, login, status, email, comment from admin_aliases order by 1");

    const ProgramRun first = upgrade();
    // On failure, the program's output and its log are both printed for diagnosis.
    ASSERT_EQ(first.exitCode, 0) << first.output << upgradeLog();

    // The administrator aliases' passwords now live in accounts, exactly as they were.
    EXPECT_EQ(admin().rows("select t.id, a.password from admin_aliases t join accounts a on "
                           "a.id = t.account_id order by 1"),
              (Rows{{"1", "it's a \\secret\\ \"pw\""},
                    {"2", "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C\n<&>\tTab"},
                    {"3", ""},
                    {"4", ""}}));
    EXPECT_EQ(admin().rows("select id, login, status, email, comment from admin_aliases order "
                           "by 1"),
              aliasesBefore);
    // The message window starts 300 characters before a hit and spans 400. A hit at 100 gives
    // max(100, 300) - 300 = 0, so the window starts at 0.
    const std::string log = upgradeLog();
    // Passwords as they stand and as a statement would carry them.
    for (const char* secret :
         {"secret\\ \"pw", "secret\\\\ \\\"pw", "adm1n-Secret", "\xD0\x9F\xD0\xB0\xD1\x80"})
        EXPECT_EQ(log.find(secret), std::string::npos)
            << secret
            << " in: " << log.substr(std::max<std::size_t>(log.find(secret), 300) - 300, 400);

    // This must equal miscBefore, which excluded only send_tech_announce. So the three further
    // excluded parameters must have had no rows before the upgrade.
    EXPECT_EQ(admin().rows("select * from misc where param <> 'send_tech_announce' and param "
                           "not in ('cp_login_attempts_limit', 'password_strength', "
                           "'upgrade_steps_run') order by 1"),
              miscBefore);
    // The database records the steps that ran on it.
    EXPECT_EQ(admin()
                  .value("select val from misc where param = 'upgrade_steps_run'")
                  ->rfind("to=11.0.9; from=10.9; at=", 0),
              0u);
    EXPECT_EQ(admin().value("select val from misc where param = 'send_tech_announce'"), "true");
    EXPECT_EQ(admin().rows("select sess_id, data from sessions order by 1"), sessionsBefore);
    EXPECT_EQ(admin().rows("select * from secret_keys order by 1"), keysBefore);
    // The administrator's client row is left with account id 0.
    EXPECT_EQ(admin().value("select account_id from clients where type = 'admin'"), "0");
    // Domain 2 is not on FastCGI, so only 1 and 4 appear.
    EXPECT_EQ(admin().value("select group_concat(dom_id order by dom_id) from hosting where "
                            "php_handler_type = 'fastcgi' and dom_id in (1, 2, 4)"),
              "1,4");
    // Subscription 4 is removed by the upgrade.
    EXPECT_EQ(admin().value("select group_concat(id order by id) from Subscriptions where id in "
                            "(1, 2, 3, 4)"),
              "1,2,3");
    // The subject tag survives byte for byte, including the emoji and the embedded line break.
    EXPECT_EQ(admin().value("select rw_subject_tag from sa_conf where mailname_id = 2"),
              "\xD0\xA1\xD0\xBF\xD0\xB0\xD0\xBC \xF0\x9F\x8E\x89\nzweite Zeile");
    EXPECT_EQ(admin().value("select group_concat(component order by id) from log_components"),
              "cl_name,passwd,pass word");

    const std::vector<std::string> tables = {
        "misc",     "accounts",       "clients",        "admin_aliases", "db_users",
        "sessions", "secret_keys",    "hosting",        "TmplData",      "Subscriptions",
        "sa_conf",  "custom_buttons", "log_components", "actions"};
    // Snapshot of all 14 tables after the first run, to compare against the state after the second
    // run.
    const auto afterFirst = snapshot(tables);
    const ProgramRun second = upgrade();
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(snapshot(tables), afterFirst);
}

// An empty from-version is lower than every version: every step up to the to-version runs.
TEST_F(Upgrade11_0Program, AnEmptyFromVersionRunsEveryStepUpToTheToVersion) {
    // Asks for 11.0.1, so the absence of "Upgrade step 11.0.2" shows the run stops at the
    // to-version.
    const ProgramRun run = upgrade("", "11.0.1");
    ASSERT_EQ(run.exitCode, 0) << run.output << upgradeLog();
    const std::string log = upgradeLog();
    EXPECT_NE(log.find("Upgrade step 11.0.0"), std::string::npos) << log;
    EXPECT_NE(log.find("Upgrade step 11.0.1"), std::string::npos) << log;
    EXPECT_EQ(log.find("Upgrade step 11.0.2"), std::string::npos) << log;
}

} // namespace
} // namespace tovix::test
