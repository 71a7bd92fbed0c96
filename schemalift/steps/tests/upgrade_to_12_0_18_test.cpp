// The upgrader run as a process from the oldest database it knows (10.9) to 12.0.18 on the
// pre-upgrade panel database, as the installer of that release runs it.
#include "schemalift/steps/tests/emoji_settings.h"
#include "schemalift/steps/tests/steps_fixture.h"
#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tovix::test {
namespace {

class UpgradeTo12_0_18 : public StepsTest {};

TEST_F(UpgradeTo12_0_18, CarriesThePanelDatabaseFrom10_9AndKeepsEveryValue) {
    serveIis(L"8.5");
    admin().execute(kEmojiSpfExplanation);
    std::filesystem::create_directories(productRoot() + "/admin/logs");
    const ProgramRun run =
        runProgram(SCHEMALIFT_PATH, {"--upgrade", "--from-version=10.9", "--to-version=12.0.18"});
    ASSERT_EQ(run.exitCode, 0) << run.output;

    // PHP 5.3 on ISAPI became FastCGI (11.0) before the handler ids were made (11.5.19).
    EXPECT_EQ(table("SELECT dom_id, php_handler_id, webstat FROM hosting ORDER BY dom_id"),
              "1|fastcgi-5.3|awstats; 2|isapi-|none; 3|NULL|none; 4|fastcgi-5.3|none; "
              "44|fastcgi-|awstats; 45|NULL|none; 46|cgi's\\-5.4 <&>|webalizer");
    EXPECT_EQ(table("SELECT tmpl_id, element, value FROM TmplData WHERE element IN "
                    "('php_handler_id', 'unpaid_website_status', 'webstat') ORDER BY 1, 2"),
              "1|php_handler_id|fastcgi-5.3; 1|unpaid_website_status|suspended; 1|webstat|none; "
              "2|php_handler_id|keep-me; 3|php_handler_id|it's-5.4<&>\\; "
              "3|unpaid_website_status|disabled; 3|webstat|awstats; 4|php_handler_id|fastcgi-5.3; "
              "4|unpaid_website_status|disabled; 5|php_handler_id|isapi-5.2; "
              "5|unpaid_website_status|disabled");
    // The webspaces in maintenance mode are suspended by whoever may not manage it.
    EXPECT_EQ(table("SELECT id, status, displayName FROM domains ORDER BY id"),
              "1|0|example.com; 2|32|müller.example 🎉; 3|16|NULL; "
              "4|0|Shop \"Ünïcode\" & <more> 🎉; 44|64|Suspend 'me' <&>; 45|16|NULL; "
              "46|0|Fall 😀");
    // The site inside example.com's webspace lost its own subscription (11.0), so five
    // subscriptions get the services (11.6).
    EXPECT_EQ(table("SELECT i.name, COUNT(*) FROM ServiceInstances s JOIN ServiceInstallations "
                    "i ON i.id = s.serviceInstallationId GROUP BY i.name ORDER BY i.name"),
              "TovixDns|5; TovixFileSystem|5");
    // The mail settings went from misc to the node configuration (11.1), the limits of
    // outgoing mail were added (12.0), hostile values intact. A mail server setting the
    // database held before 11.1.0 went with the table 11.1.0 creates anew, and the node
    // settings held before 11.1.13 with the configuration it creates anew: the administrator's
    // integration settings arrive from cl_param (11.6).
    EXPECT_EQ(table("SELECT section, name, value FROM ServiceNodeConfiguration ORDER BY 1, 2"),
              "Billing|yit-url|https://billing.example/\\path; ftpServer|ftpOverSsl|custom; "
              "mailServer|ml_size|; "
              "mailServer|outgoing_messages_domain_limit|50; "
              "mailServer|outgoing_messages_filter_enabled|false; "
              "mailServer|outgoing_messages_mbox_limit|10; "
              "mailServer|outgoing_messages_notification_period|PT1H; "
              "mailServer|outgoing_messages_report_period|P1W; "
              "mailServer|outgoing_messages_subscription_limit|100; "
              "mailServer|rbl_server|zen.example.org'; DROP TABLE misc; --; "
              "mailServer|relay|closed; "
              "mailServer|spf_enabled|true; "
              "mailServer|spf_exp|Rejected 🚫 by \"SPF\": <%{i}> & \\ back\nslash; "
              "mailServer|spf_rule|; mailServer|spf_rules|include:_spf.example.com; "
              "webServer|sniDisabled|true; "
              "ZUQ|zuq-api-login|zuq; ZUQ|zuq-api-url|https://zuq.example/api?x=1&y='2'");
    EXPECT_EQ(table("SELECT login, contactName FROM smb_users ORDER BY id"),
              "web'master|Zoë <web> & 😀");
    EXPECT_EQ(table("SELECT COUNT(*) FROM clients"), "5");
    EXPECT_EQ(table("SELECT COUNT(*) FROM mail"), "3");
    EXPECT_EQ(table("SELECT val FROM misc WHERE param = 'grant_alter_database'"), "true");
    EXPECT_EQ(table("SELECT COUNT(*) FROM IisAppPools"), "3");
    EXPECT_EQ(table("SELECT COUNT(*) FROM custom_buttons"), "2");
    EXPECT_EQ(table("SELECT value FROM PhpSettingsParameters WHERE name = 'error_log'"),
              "C:\\logs\\php's \"errors\".log");
    EXPECT_EQ(table("SELECT COUNT(*) FROM sessions"), "0");
}

} // namespace
} // namespace tovix::test
