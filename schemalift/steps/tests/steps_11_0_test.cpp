// The 11.0 steps (all but the password move) on the pre-upgrade panel database.
#include "emoji_settings.h"
#include "step_test.h"

#include "schemalift/steps/steps_11_0.h"

namespace tovix::test {
namespace {

using Rows = std::vector<Row>;

// Calls the step functions directly in this process, so their logged statements and errors can be
// read from the shared log.
class Steps11_0 : public StepTest {
protected:
    // Runs the step, then again: the second run must change nothing and log no failure.
    void runTwice(void (*step)(), const std::vector<std::string>& tables) {
        step();
        const auto first = snapshot(tables);
        // Clearing the log here means errors() reports only the second run; the first run's errors
        // are the caller's to check.
        log->clear();
        step();
        EXPECT_EQ(snapshot(tables), first) << "the second run changed the tables";
        EXPECT_EQ(errors(), std::vector<std::wstring>{});
    }
};

TEST_F(Steps11_0, Step11_0_0MovesPhp53ToFastCgiRecreatesTablesAndRemovesSiteSubscriptions) {
    // Runs step 11.0.0 once, then checks its statements and the converted tables.
    UpdateDatabaseOver_11_0_0();
    expectStatements("11_0_0.txt");
    EXPECT_EQ(errors(), std::vector<std::wstring>{});

    // Domain 2 stays on isapi with no PHP version, while 1 and 4 move to fastcgi with 5.3.
    EXPECT_EQ(
        admin().rows("select dom_id, php_handler_type, php_version from hosting where dom_id in "
                     "(1, 2, 4) order by 1"),
        (Rows{{"1", "fastcgi", "5.3"}, {"2", "isapi", std::nullopt}, {"4", "fastcgi", "5.3"}}));
    EXPECT_EQ(admin().rows("select tmpl_id, value from TmplData where element = "
                           "'php_handler_type' and tmpl_id in (1, 2, 4, 5) order by 1"),
              (Rows{{"1", "fastcgi"}, {"2", "isapi"}, {"4", "fastcgi"}, {"5", "isapi"}}));

    // The site inside example.com's webspace loses its subscription, plan links and properties.
    EXPECT_EQ(admin().rows("select id from Subscriptions where id in (1, 2, 3, 4) order by 1"),
              (Rows{{"1"}, {"2"}, {"3"}}));
    // Only two links remain after the site's subscription is removed.
    EXPECT_EQ(admin().rows("select * from PlansSubscriptions order by 1, 2"),
              (Rows{{"1", "1"}, {"2", "3"}}));
    EXPECT_EQ(admin().rows("select subscription_id from SubscriptionProperties where "
                           "subscription_id in (1, 2, 3, 4) order by 1"),
              (Rows{{"1"}, {"2"}}));

    EXPECT_EQ(admin().rows("select id, place, text, url from custom_buttons order by 1"),
              (Rows{{"1", "navigation", "Help \xE2\x9D\x93", "https://example.com/?a=1&b=<2>"},
                    {"2", "navigation", std::nullopt, ""}}));
    // Modules is recreated empty with its 8 columns.
    EXPECT_EQ(admin().rows("select count(*) from Modules"), (Rows{{"0"}}));
    EXPECT_EQ(admin().value("select count(*) from information_schema.columns where table_schema "
                            "= database() and table_name = 'Modules'"),
              "8");
    // Every sa_conf value, including quotes, backslashes, emoji, the line break, NULLs and the
    // empty tag, comes through unchanged.
    EXPECT_EQ(admin().rows("select mailname_id, spam_action, rw_subject_tag, spam_folder from "
                           "sa_conf order by 1"),
              (Rows{{"1", "move", "***SPAM*** \"it's\" \\ <&>", std::nullopt},
                    {"2", "mark", "\xD0\xA1\xD0\xBF\xD0\xB0\xD0\xBC \xF0\x9F\x8E\x89\nzweite Zeile",
                     std::nullopt},
                    {"3", "delete", std::nullopt, std::nullopt},
                    {"4", "mark", "", std::nullopt}}));

    runTwice(UpdateDatabaseOver_11_0_0,
             {"hosting", "TmplData", "Subscriptions", "PlansSubscriptions",
              "SubscriptionProperties", "custom_buttons", "Modules", "sa_conf"});
}

// Dropping two tables the step uses must produce exactly two logged failures, and the step still
// runs its later blocks.
TEST_F(Steps11_0, Step11_0_0LogsEachFailedBlockAndRunsTheNext) {
    admin().execute("drop table TmplData");
    admin().execute("drop table PlansSubscriptions");
    UpdateDatabaseOver_11_0_0();
    const auto logged = errors();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].find(L"\n   at Update table TmplData(UpdateDatabaseOver_11_0_0 line "),
              std::wstring::npos);
    // One subscription fails on the missing table; its row stays, the block goes on.
    EXPECT_NE(logged[1].find(L"\n   at RemoveNonWebspaceSubscriptions(4)("
                             L"RemoveNonWebspaceSubscriptions line "),
              std::wstring::npos);
    // Subscription 4 keeps its row because its removal failed.
    EXPECT_EQ(admin().rows("select id from Subscriptions where id in (1, 2, 3, 4) order by 1"),
              (Rows{{"1"}, {"2"}, {"3"}, {"4"}}));
    // sa_conf still holds all 4 rows, showing the blocks after the failures ran.
    EXPECT_EQ(admin().value("select count(*) from sa_conf"), "4");
}

TEST_F(Steps11_0, Steps11_0_1And11_0_2KeepMiscAndExistingActionsAndAddWhatIsMissing) {
    admin().execute(kEmojiSetting);
    const auto miscBefore = admin().rows("select * from misc where param <> 'send_tech_announce' "
                                         "order by 1");
    // Steps 11.0.1 and 11.0.2 run in sequence, and their statements are compared as one list.
    UpdateDatabaseOver_11_0_1();
    UpdateDatabaseOver_11_0_2();
    expectStatements("11_0_1_and_11_0_2.txt");
    EXPECT_EQ(errors(), std::vector<std::wstring>{});

    EXPECT_EQ(admin().rows("select * from misc where param <> 'send_tech_announce' order by 1"),
              miscBefore);
    EXPECT_EQ(admin().value("select val from misc where param = 'send_tech_announce'"), "true");
    EXPECT_EQ(admin().rows("select count(*) from ModuleSettings"), (Rows{{"0"}}));
    // The existing patch_available keeps its description and its "false", and patch_installed is
    // added.
    EXPECT_EQ(admin().rows("select name, descr, enabled from actions where name like 'patch%' "
                           "order by 1"),
              (Rows{{"patch_available", "Patch \"ready\" & <waiting>", "false"},
                    {"patch_installed", "New patch installed", "true"}}));

    // The comma operator runs both steps in order. The lambda captures nothing, so it converts to
    // the plain function pointer runTwice takes.
    runTwice([] { UpdateDatabaseOver_11_0_1(), UpdateDatabaseOver_11_0_2(); },
             {"misc", "ModuleSettings", "actions"});
}

TEST_F(Steps11_0, Step11_0_1AddsSendTechAnnounceWhenMisses) {
    // Deleting the row first shows that 11.0.1 inserts it as "true" when it is missing.
    admin().execute("delete from misc where param = 'send_tech_announce'");
    UpdateDatabaseOver_11_0_1();
    EXPECT_EQ(admin().value("select val from misc where param = 'send_tech_announce'"), "true");
}

TEST_F(Steps11_0, Step11_0_4RecreatesAccountsAndKeysAndDetachesTheAdministrator) {
    // Account 1 is excluded because the step removes it, as checked below.
    const auto accounts = "select * from accounts where id <> 1 order by 1";
    const auto accountsBefore = admin().rows(accounts);
    const auto keysBefore = admin().rows("select * from secret_keys order by 1");
    const auto clientsBefore = admin().rows("select * from clients where type <> 'admin'");
    UpdateDatabaseOver_11_0_4();
    expectStatements("11_0_4.txt");
    EXPECT_EQ(errors(), std::vector<std::wstring>{});

    EXPECT_EQ(admin().value("select account_id from clients where type = 'admin'"), "0");
    EXPECT_EQ(admin().rows(accounts), accountsBefore);
    EXPECT_EQ(admin().value("select count(*) from accounts where id = 1"), "0");
    EXPECT_EQ(admin().rows("select * from secret_keys order by 1"), keysBefore);
    EXPECT_EQ(admin().rows("select * from clients where type <> 'admin'"), clientsBefore);

    // An accounts row with id 0 is not the administrator's: 0 names no account.
    admin().execute("set session sql_mode = 'NO_AUTO_VALUE_ON_ZERO'");
    // The session mode makes MySQL store the explicit 0 as 0 instead of taking the next
    // auto-increment value. runTwice then shows that this row survives both runs.
    admin().execute("insert into accounts (id, password) values (0, 'not the admin''s')");
    runTwice(UpdateDatabaseOver_11_0_4, {"accounts", "secret_keys", "clients"});
    EXPECT_EQ(admin().value("select count(*) from accounts where password = 'not the admin''s'"),
              "1");
}

// The administrator's account id, as it may stand: only a real id is deleted.
TEST_F(Steps11_0, Step11_0_4DeletesOnlyAnAccountTheAdministratorNames) {
    struct Case {
        const char* accountId;
        const char* remainingAccounts;
    };
    // NULL and 0 name no account, so all five accounts remain; an account id of 3 removes only
    // account 3.
    for (const Case& c :
         {Case{"NULL", "1,2,3,4,5"}, Case{"0", "1,2,3,4,5"}, Case{"3", "1,2,4,5"}}) {
        SCOPED_TRACE(c.accountId);
        admin().execute(std::string("update clients set account_id = ") + c.accountId +
                        " where type = 'admin'");
        // Cleared so each case's errors are its own.
        log->clear();
        UpdateDatabaseOver_11_0_4();
        EXPECT_EQ(errors(), std::vector<std::wstring>{});
        // In every case, including NULL, the administrator's account id becomes 0.
        EXPECT_EQ(admin().value("select account_id from clients where type = 'admin'"), "0");
        EXPECT_EQ(admin().value("select group_concat(id order by id) from accounts"),
                  c.remainingAccounts);
        // Restores account 3 so the next case again starts with five accounts. "Ignore" makes this
        // a no-op when account 3 is still there.
        admin().execute("insert ignore into accounts (id, password) values (3, 'restored')");
    }
}

TEST_F(Steps11_0, Step11_0_4WithoutAdministratorChangesNothing) {
    // Turning the only administrator into a client leaves the step nothing to detach, so clients
    // and all 5 accounts must stay as they are.
    admin().execute("update clients set type = 'client' where type = 'admin'");
    const auto before = snapshot({"clients"});
    UpdateDatabaseOver_11_0_4();
    EXPECT_EQ(snapshot({"clients"}), before);
    EXPECT_EQ(admin().value("select count(*) from accounts"), "5");
    EXPECT_EQ(errors(), std::vector<std::wstring>{});
}

TEST_F(Steps11_0, Step11_0_8RemovesPasswordEntriesInAnyCase) {
    UpdateDatabaseOver_11_0_8();
    expectStatements("11_0_8.txt");
    // passwd, the spaced "pass word" and cl_name are kept.
    EXPECT_EQ(admin().rows("select component from log_components order by id"),
              (Rows{{"cl_name"}, {"passwd"}, {"pass word"}}));
    runTwice(UpdateDatabaseOver_11_0_8, {"log_components"});
}

TEST_F(Steps11_0, Step11_0_9RecreatesSessionsWithTheirBytes) {
    const auto before = admin().rows("select sess_id, type, login, ip_address, login_time, "
                                     "click_time, data from sessions order by 1");
    UpdateDatabaseOver_11_0_9();
    expectStatements("11_0_9.txt");
    EXPECT_EQ(errors(), std::vector<std::wstring>{});
    EXPECT_EQ(admin().rows("select sess_id, type, login, ip_address, login_time, click_time, data "
                           "from sessions order by 1"),
              before);
    // Each of the three recreated rows ends up with a NULL ticket.
    EXPECT_EQ(admin().rows("select count(*) from sessions where ticket is null"), (Rows{{"3"}}));
    // The second run must leave the session rows, data bytes included, exactly as the first run
    // left them.
    runTwice(UpdateDatabaseOver_11_0_9, {"sessions"});
}

} // namespace
} // namespace tovix::test
