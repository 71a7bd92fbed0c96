// The upgrader run as a process from 11.5.18 to 11.6.4 on the pre-upgrade panel database.
#include "schemalift/steps/tests/steps_fixture.h"
#include "tests/support/program_run.h"

#include <gtest/gtest.h>

namespace tovix::test {
namespace {

// Runs the built program on the database that StepsTest prepares, without further setup.
class UpgradeTo11_6_4 : public StepsTest {};

TEST_F(UpgradeTo11_6_4, RunsEveryStepOnThePanelDatabase) {
    serveIis(L"8.5");
    // Node settings of sections these steps do not touch, as a database of 11.5.18 holds them.
    admin().execute("INSERT INTO ServiceNodeConfiguration VALUES (1, 'mail', 'relay', 'closed'), "
                    "(1, 'webServer', 'defaultPage', '<html>&nbsp;</html>')");
    // Upgrades from 11.5.18 to 11.6.4 through the program's command line.
    const ProgramRun run =
        runProgram(SCHEMALIFT_PATH, {"--upgrade", "--from-version=11.5.18", "--to-version=11.6.4"});
    // On a failure the program's output is shown.
    EXPECT_EQ(run.exitCode, 0) << run.output;

    // Rows are joined with "; " and cells with "|", and NULL appears as NULL. A handler type
    // without a version gives an id ending in a dash, such as isapi-.
    EXPECT_EQ(table("SELECT dom_id, php_handler_id, webstat FROM hosting ORDER BY dom_id"),
              "1|fastcgi-5.3|awstats; 2|isapi-|none; 3|NULL|none; 4|isapi-5.3|none; "
              "44|fastcgi-|awstats; 45|NULL|none; 46|cgi's\\-5.4 <&>|webalizer");
    EXPECT_EQ(table("SELECT id, status, displayName FROM domains ORDER BY id"),
              "1|0|example.com; 2|32|müller.example 🎉; 3|16|NULL; "
              "4|0|Shop \"Ünïcode\" & <more> 🎉; 44|64|Suspend 'me' <&>; 45|16|NULL; "
              "46|0|Fall 😀");
    // Lists only the elements that this range of steps writes into the plans.
    EXPECT_EQ(table("SELECT tmpl_id, element, value FROM TmplData WHERE element IN "
                    "('php_handler_id', 'unpaid_website_status', 'webstat') ORDER BY 1, 2"),
              "1|php_handler_id|fastcgi-5.3; 1|unpaid_website_status|suspended; 1|webstat|none; "
              "2|php_handler_id|keep-me; 3|php_handler_id|it's-5.4<&>\\; "
              "3|unpaid_website_status|disabled; 3|webstat|awstats; 4|php_handler_id|isapi-5.3; "
              "4|unpaid_website_status|disabled; 5|php_handler_id|isapi-5.2; "
              "5|unpaid_website_status|disabled");
    // Each of the two installations ends with six instances.
    EXPECT_EQ(table("SELECT i.name, COUNT(*) FROM ServiceInstances s JOIN ServiceInstallations "
                    "i ON i.id = s.serviceInstallationId GROUP BY i.name ORDER BY i.name"),
              "TovixDns|6; TovixFileSystem|6");
    EXPECT_EQ(table("SELECT COUNT(*) FROM DynamicIpSecurity"), "7");
    // The two rows inserted above come through beside the settings the steps write.
    EXPECT_EQ(table("SELECT section, name, value FROM ServiceNodeConfiguration ORDER BY 1, 2"),
              "Billing|yit-url|https://billing.example/\\path; ftpServer|ftpOverSsl|custom; "
              "mail|relay|closed; webServer|defaultPage|<html>&nbsp;</html>; "
              "ZUQ|zuq-api-login|node-login; ZUQ|zuq-api-url|https://zuq.example/api?x=1&y='2'");
    // Quotes, markup and emoji in the user's login and contact name come through unchanged.
    EXPECT_EQ(table("SELECT login, contactName FROM smb_users ORDER BY id"),
              "web'master|Zoë <web> & 😀");
    EXPECT_EQ(table("SELECT COUNT(*) FROM clients"), "5");
    EXPECT_EQ(table("SELECT COUNT(*) FROM mail"), "3");
}

} // namespace
} // namespace tovix::test
