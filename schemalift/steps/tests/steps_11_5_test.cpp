// The steps of 11.5 on the pre-upgrade panel database.
#include "schemalift/steps/steps_11_5_to_11_6.h"
#include "schemalift/steps/tests/steps_fixture.h"

#include <gtest/gtest.h>

namespace tovix::test {
namespace {

using Statements = std::vector<std::wstring>;

// Fixture for the 11.5 steps. It adds one check that two tests share.
class Steps11_5 : public StepsTest {
protected:
    // Expects one unpaid_website_status value per plan and subscription after steps 19, 23 and 25.
    void expectOneUnpaidWebsiteStatusPerOwner();
};

TEST_F(Steps11_5, HandlerTypeAndVersionBecomeOneIdInWebspacesAndPlans) {
    // Webspaces as "id|handler id": an empty version gives a trailing dash, and a webspace without
    // a handler stays NULL.
    const std::string webspaces = "SELECT dom_id, php_handler_id FROM hosting ORDER BY dom_id";
    const std::string plans =
        "SELECT tmpl_id, element, value FROM TmplData WHERE element LIKE 'php%' ORDER BY tmpl_id";
    const std::string converted = "1|fastcgi-5.3; 2|isapi-; 3|NULL; 4|isapi-5.3; 44|fastcgi-; "
                                  "45|NULL; 46|cgi's\\-5.4 <&>";
    const std::string convertedPlans =
        "1|php_handler_id|fastcgi-5.3; 2|php_handler_id|keep-me; 3|php_handler_id|it's-5.4<&>\\; "
        "4|php_handler_id|isapi-5.3; 5|php_handler_id|isapi-5.2";

    // The first run converts both the webspaces and the plans.
    UpdateDatabaseOver_11_5_19();
    EXPECT_EQ(errors(), Statements{});
    EXPECT_EQ(table(webspaces), converted);
    // The two old columns are gone from hosting.
    EXPECT_EQ(table("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = "
                    "DATABASE() AND table_name = 'hosting' AND column_name IN "
                    "('php_handler_type', 'php_version')"),
              "0");
    EXPECT_EQ(table(plans), convertedPlans);
    // Converting plans leaves TmplData with nine rows in all.
    EXPECT_EQ(table("SELECT COUNT(*) FROM TmplData"), "9");

    // After a run that ended with errors the step runs again: every id stays.
    UpdateDatabaseOver_11_5_19();
    // The second run finds no old settings left, so it logs no error and changes no id.
    EXPECT_EQ(errors(), Statements{});
    EXPECT_EQ(table(webspaces), converted);
    EXPECT_EQ(table(plans), convertedPlans);
}

TEST_F(Steps11_5, PlanConversionIsAllOrNothing) {
    // The trigger refuses any insert for plan 3, so the conversion fails after it may have changed
    // other plans.
    admin().execute("CREATE TRIGGER refuse_handler BEFORE INSERT ON TmplData FOR EACH ROW "
                    "IF NEW.tmpl_id = 3 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
                    "'refused'; END IF");
    // TmplData as it was before the failed run.
    const std::string before = table("SELECT * FROM TmplData ORDER BY tmpl_id, element");

    UpdateDatabaseOver_11_5_19();
    // The refusal is the only error. It carries the database's message and the block it happened
    // in.
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_NE(errors()[0].find(L"refused"), std::wstring::npos);
    EXPECT_NE(errors()[0].find(L"\n   at Convert plans PHP handler settings("
                               L"UpdateDatabaseOver_11_5_19 line "),
              std::wstring::npos);
    // The changes made to plans before plan 3 are undone as well.
    EXPECT_EQ(table("SELECT * FROM TmplData ORDER BY tmpl_id, element"), before);
}

TEST_F(Steps11_5, ServiceTablesAreCreatedFromTheSchemaFile) {
    // Creates the service tables from the schema file.
    UpdateDatabaseOver_11_5_20();
    EXPECT_EQ(errors(), Statements{});
    // Each new table is checked and starts empty; the streamed name tells which one failed.
    for (const char* name :
         {"WebServerSettingsParameters", "ServiceInstallations", "ServiceInstallationProperties",
          "PlanServiceInstallations", "PlanServiceProperties", "ServiceInstanceProperties",
          "ServiceInstanceResources", "ServiceLimits", "ServicePermissions",
          "ServiceInstanceDepends"})
        EXPECT_EQ(table(std::string("SELECT COUNT(*) FROM ") + name), "0") << name;
    // WebServerSettings holds a single default row.
    EXPECT_EQ(table("SELECT id, name FROM WebServerSettings"), "1|default");
    // The instances of the old form are replaced by the new, empty table.
    EXPECT_EQ(table("SELECT COUNT(*) FROM ServiceInstances"), "0");
    // The new ServiceInstances has a reference column.
    EXPECT_EQ(table("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = "
                    "DATABASE() AND table_name = 'ServiceInstances' AND column_name = "
                    "'reference'"),
              "1");
}

TEST_F(Steps11_5, RelayLockAndFtpSettingAreAddedOnce) {
    UpdateDatabaseOver_11_5_21();
    EXPECT_EQ(errors(), Statements{});
    // The statements this step alone is expected to send, in this order.
    const Statements own = {
        L"SELECT * FROM `smtp_poplocks` WHERE `ip_address` = '127.0.0.1' AND ip_mask = 32 AND "
        L"`lock_time` IS NULL AND `serviceNodeId` = 1",
        L"INSERT INTO `smtp_poplocks` (`ip_address`, `ip_mask`, `lock_time`, `serviceNodeId`) "
        L"VALUES ('127.0.0.1', 32, NULL, 1)",
        L"DROP TABLE smb_apsImportedSettings",
        L"DROP TABLE smb_apsImportedResources",
        L"select `id` from `ServiceNodes` where `ipAddress` = 'local'",
        L"SELECT `serviceNodeId` FROM `ServiceNodeConfiguration` WHERE `serviceNodeId` = 1 AND "
        L"`section` = 'ftpServer' AND `name` = 'ftpOverSsl'",
        L"INSERT INTO `ServiceNodeConfiguration` (`serviceNodeId`, `section`, `name`, `value`) "
        L"VALUES (1, 'ftpServer', 'ftpOverSsl', 'custom')",
    };
    // Keeps from the log only statements found in own, in logged order. The comparison therefore
    // catches a missing, repeated or reordered statement and ignores every other statement.
    Statements logged;
    for (const auto& statement : statements())
        if (std::find(own.begin(), own.end(), statement) != own.end())
            logged.push_back(statement);
    EXPECT_EQ(logged, own);
    // The row that already had a lock time does not satisfy lock_time IS NULL, so a second row
    // with NULL is added beside it.
    EXPECT_EQ(table("SELECT ip_address, ip_mask, lock_time FROM smtp_poplocks WHERE ip_address = "
                    "'127.0.0.1' ORDER BY id"),
              "127.0.0.1|32|2011-05-06 07:08:09; 127.0.0.1|32|NULL");
    EXPECT_EQ(table("SELECT id, name, registryUid FROM smb_apsPackages"), "1|WordPress|NULL");
    EXPECT_EQ(table("SELECT id, name, dns FROM domain_aliases"), "1|example.net|true");

    // Again: the tables to drop are gone, and found so; nothing is added.
    admin().execute("UPDATE ServiceNodeConfiguration SET value = 'all' WHERE name = 'ftpOverSsl'");
    // Clearing the log makes the errors() check cover only the second run.
    log->clear();
    UpdateDatabaseOver_11_5_21();
    EXPECT_EQ(errors(), Statements{});
    // Still two rows: the lock added by the first run is found and not added again.
    EXPECT_EQ(table("SELECT COUNT(*) FROM smtp_poplocks WHERE ip_address = '127.0.0.1'"), "2");
    EXPECT_EQ(table("SELECT value FROM ServiceNodeConfiguration WHERE name = 'ftpOverSsl'"), "all");
}

TEST_F(Steps11_5, NotificationFlagAndUnpaidWebsiteStatusDefaults) {
    UpdateDatabaseOver_11_5_22();
    UpdateDatabaseOver_11_5_23();
    EXPECT_EQ(errors(), Statements{});
    // Clients 3 and 4 get the notification flag, one true and one false.
    EXPECT_EQ(table("SELECT cl_id, val FROM cl_param WHERE param = "
                    "'show_force_update_applications_notification' ORDER BY cl_id"),
              "3|true; 4|false");
    // Plan 2 has no row and shows NULL through the LEFT JOIN; every other plan gets disabled.
    EXPECT_EQ(table("SELECT t.id, td.value FROM Templates t LEFT JOIN TmplData td ON "
                    "td.tmpl_id = t.id AND td.element = 'unpaid_website_status' ORDER BY t.id"),
              "1|disabled; 2|NULL; 3|disabled; 4|disabled; 5|disabled");
    // Subscription 3 is the only one that gets no value.
    EXPECT_EQ(table("SELECT s.id, sp.value FROM Subscriptions s LEFT JOIN "
                    "SubscriptionProperties sp ON sp.subscription_id = s.id AND sp.name = "
                    "'unpaid_website_status' ORDER BY s.id"),
              "1|disabled; 2|disabled; 3|NULL; 4|disabled; 44|disabled; 45|disabled; 46|disabled");
    EXPECT_EQ(table("SELECT COUNT(*) FROM apsInstancesParameters"), "0");
    EXPECT_EQ(table("SELECT id, ip_address, public_ip_address FROM ip_addresses"),
              "1|192.0.2.10|NULL");

    // One string holds all three tables, so a change anywhere in them fails the comparison.
    const std::string all = table("SELECT * FROM cl_param ORDER BY cl_id, param") +
                            table("SELECT * FROM TmplData ORDER BY tmpl_id, element") +
                            table("SELECT * FROM SubscriptionProperties ORDER BY 1, 2");
    // A second run of both steps must leave that string as it was.
    UpdateDatabaseOver_11_5_22();
    UpdateDatabaseOver_11_5_23();
    EXPECT_EQ(errors(), Statements{});
    EXPECT_EQ(table("SELECT * FROM cl_param ORDER BY cl_id, param") +
                  table("SELECT * FROM TmplData ORDER BY tmpl_id, element") +
                  table("SELECT * FROM SubscriptionProperties ORDER BY 1, 2"),
              all);
}

TEST_F(Steps11_5, WebspacesInMaintenanceAreSuspendedByWhoMayManageIt) {
    UpdateDatabaseOver_11_5_19();
    UpdateDatabaseOver_11_5_23(); // the defaults under the new name beside the old ones
    // A webspace in maintenance without permissions of its own or of its subscription.
    admin().executeScript(
        "INSERT INTO domains (id, name, status, cl_id, permissions_id) VALUES (7, "
        "'null-permissions.example', 0, 5, NULL);"
        "INSERT INTO hosting (dom_id, sys_user_id, maintenance_mode) VALUES (7, 1, 'true');"
        "INSERT INTO Subscriptions (id, object_id, object_type) VALUES (7, 7, 'domain')");
    // Clearing the log keeps errors from the earlier steps out of the checks below.
    log->clear();
    // Step 25 suspends or disables webspaces in maintenance, according to their permissions.
    UpdateDatabaseOver_11_5_25();

    // 2: forbidden, reseller's customer; 44: allowed; 45: forbidden by the subscription's own
    // permissions; 3 was not active, 4 is not in maintenance, 46 says "True"; 7 has no
    // permissions: an Error, no change.
    EXPECT_EQ(table("SELECT id, status FROM domains ORDER BY id"),
              "1|0; 2|32; 3|16; 4|0; 7|0; 44|64; 45|16; 46|0");
    // Each suspended webspace gets both actions. 44, the one allowed to manage maintenance, gets
    // disable as its turnOffAction.
    EXPECT_EQ(table("SELECT dom_id, param, val FROM dom_param WHERE param LIKE '%TurnOffAction' "
                    "OR param = 'turnOffAction' ORDER BY dom_id, param"),
              "2|selfTurnOffAction|suspend; 2|turnOffAction|suspend; "
              "44|selfTurnOffAction|suspend; 44|turnOffAction|disable; "
              "45|selfTurnOffAction|suspend; 45|turnOffAction|suspend");
    // Domain 7 has a NULL permissions id, which shows as an empty id in the one error.
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_NE(errors()[0].find(L"Invalid permissions ID ''"), std::wstring::npos);
    EXPECT_NE(errors()[0].find(L"at Suspend domain 7 in maintenance mode("), std::wstring::npos);
    // Every webspace keeps its hosting row.
    EXPECT_EQ(table("SELECT GROUP_CONCAT(dom_id ORDER BY dom_id) FROM hosting"),
              "1,2,3,4,7,44,45,46");
    // Domain 2 is suspended with exactly this statement.
    EXPECT_NE(statements().end(), std::find(statements().begin(), statements().end(),
                                            L"UPDATE `domains` SET `status` = 32 WHERE `id` = 2"));

    // The value the panel wrote under the old name wins over the new default.
    EXPECT_EQ(table("SELECT tmpl_id, value FROM TmplData WHERE element = "
                    "'unpaid_website_status' ORDER BY tmpl_id"),
              "1|suspended; 3|disabled; 4|disabled; 5|disabled");
    // The value under the old name wins for subscriptions 1 and 4, quote, backslash and markup
    // included.
    EXPECT_EQ(table("SELECT subscription_id, value FROM SubscriptionProperties WHERE name = "
                    "'unpaid_website_status' ORDER BY subscription_id"),
              "1|enabled; 2|disabled; 4|it's \\ <off>; 44|disabled; 45|disabled; 46|disabled");
    // Both secret keys are of type api after the step.
    EXPECT_EQ(table("SELECT key_id, type FROM secret_keys ORDER BY key_id"), "1|api; 2|api");

    // Again: the suspended domains are no longer active; nothing else changes.
    const std::string domains = table("SELECT * FROM domains ORDER BY id");
    log->clear();
    UpdateDatabaseOver_11_5_25();
    // The error for domain 7 comes again, because its permissions are still missing.
    EXPECT_EQ(errors().size(), 1u);
    // A second run changes no domain.
    EXPECT_EQ(table("SELECT * FROM domains ORDER BY id"), domains);
}

// Owners whose unpaid_website_status row holds NULL get the default in it; the value the panel
// wrote under the old name wins over the default, a NULL under the old name replaces nothing;
// no owner ends with two rows.
void Steps11_5::expectOneUnpaidWebsiteStatusPerOwner() {
    UpdateDatabaseOver_11_5_19();
    // Adds rows that hold NULL under the new name for plan 3 and subscription 44.
    admin().executeScript("INSERT INTO TmplData (tmpl_id, element, value) VALUES (3, "
                          "'unpaid_website_status', NULL);"
                          "INSERT INTO SubscriptionProperties (subscription_id, name, value) "
                          "VALUES (44, 'unpaid_website_status', NULL)");
    log->clear();
    // Step 23 fills those NULL rows with the default, disabled.
    UpdateDatabaseOver_11_5_23();
    EXPECT_EQ(errors(), Statements{});
    const char* const plans = "SELECT t.id, td.value FROM Templates t LEFT JOIN TmplData td ON "
                              "td.tmpl_id = t.id AND td.element = 'unpaid_website_status' ORDER "
                              "BY t.id";
    const char* const subscriptions =
        "SELECT s.id, sp.value FROM Subscriptions s LEFT JOIN SubscriptionProperties sp ON "
        "sp.subscription_id = s.id AND sp.name = 'unpaid_website_status' ORDER BY s.id";
    // Plan 3's NULL row now holds disabled. Plan 2 and subscription 3 still have no row at all.
    EXPECT_EQ(table(plans), "1|disabled; 2|NULL; 3|disabled; 4|disabled; 5|disabled");
    EXPECT_EQ(table(subscriptions),
              "1|disabled; 2|disabled; 3|NULL; 4|disabled; 44|disabled; 45|disabled; 46|disabled");

    log->clear();
    UpdateDatabaseOver_11_5_25();
    // No error may mention the unpaid status, whichever table it concerns.
    for (const auto& error : errors())
        EXPECT_EQ(error.find(L"unpaid"), std::wstring::npos) << cstr(error, CP_UTF8);
    // Plan 1 takes suspended and subscription 1 takes enabled from the old name, while the NULLs
    // under the old name leave the defaults in place.
    EXPECT_EQ(table(plans), "1|suspended; 2|NULL; 3|disabled; 4|disabled; 5|disabled");
    EXPECT_EQ(table(subscriptions), "1|enabled; 2|disabled; 3|NULL; 4|it's \\ <off>; "
                                    "44|disabled; 45|disabled; 46|disabled");
    // The rows under the old name are gone from both tables, so the two counts read "0" and "0".
    EXPECT_EQ(table("SELECT COUNT(*) FROM TmplData WHERE element = 'unpaidWebsiteStatus'") +
                  table("SELECT COUNT(*) FROM SubscriptionProperties WHERE name = "
                        "'unpaidWebsiteStatus'"),
              "00");
}

TEST_F(Steps11_5, UnpaidWebsiteStatusIsOneValuePerOwner) {
    expectOneUnpaidWebsiteStatusPerOwner();
}

TEST_F(Steps11_5, UnpaidWebsiteStatusIsOneValuePerOwnerBesideAUniqueKey) {
    // With a unique key on each owner and name, adding a second row for an owner would fail, so
    // the shared check must pass without ever writing one.
    admin().executeScript("ALTER TABLE TmplData ADD UNIQUE KEY owner (tmpl_id, element);"
                          "ALTER TABLE SubscriptionProperties ADD UNIQUE KEY owner "
                          "(subscription_id, name)");
    expectOneUnpaidWebsiteStatusPerOwner();
}

TEST_F(Steps11_5, TablesOfTheLastStepsOf11_5) {
    // A table with a row the upgrade must clear; the check below expects it empty.
    admin().execute("CREATE TABLE ApsTokens (id varchar(64) NOT NULL PRIMARY KEY, token text)");
    admin().execute("INSERT INTO ApsTokens VALUES ('stale', 'dropped by the upgrade')");
    // The SQL text holds p\\w''d, which is stored as p\w'd, the form the expectation below shows.
    admin().execute("INSERT INTO smb_users (id, login, password, contactName, email, roleId, "
                    "ownerId, isBuiltIn) VALUES (41, 'o''neil', 'p\\\\w''d', 'O''Neil 🎉 <&>', "
                    "NULL, 1, 1, 1), (42, 'Müller', NULL, '', 'mueller@example.com', 2, 3, 0)");
    UpdateDatabaseOver_11_5_29();
    UpdateDatabaseOver_11_5_31();
    UpdateDatabaseOver_11_5_32();
    EXPECT_EQ(errors(), Statements{});
    // Logins, passwords and contact names come through unchanged, and companyName is NULL for
    // every user.
    EXPECT_EQ(table("SELECT id, login, password, contactName, companyName FROM smb_users ORDER "
                    "BY id"),
              "1|web'master|p\\w'd|Zoë <web> & 😀|NULL; 41|o'neil|p\\w'd|O'Neil 🎉 <&>|NULL; "
              "42|Müller|NULL||NULL");
    EXPECT_EQ(table("SELECT COUNT(*) FROM ApsTokens"), "0");
    EXPECT_EQ(table("SELECT dom_id, account_id, state, type FROM dom_level_usrs ORDER BY dom_id"),
              "1|2|true|domain; 2|3|false|domain");
    // After the last step, the schema file in use is the one of 11.5.32.
    EXPECT_EQ(currentSchemaFile, L"kdxdb_11_5_32.xml");
}

} // namespace
} // namespace tovix::test
