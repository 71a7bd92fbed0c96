// The steps of 11.6 on the pre-upgrade panel database.
#include "schemalift/steps/steps_11_5_to_11_6.h"
#include "schemalift/steps/tests/steps_fixture.h"

#include <gtest/gtest.h>

#include <set>

namespace tovix::test {
namespace {

using Statements = std::vector<std::wstring>;

class Steps11_6 : public StepsTest {
protected:
    void SetUp() override {
        StepsTest::SetUp();
        // The 11.6 steps run over the service tables, so the 11.5.20 steps must run first. The log
        // is cleared afterwards, so errors() and statements() report only what each test runs.
        UpdateDatabaseOver_11_5_20(); // the service tables
        log->clear();
    }

    // Rows come out as name|package|status|enabled. Ordering by installation name, then package,
    // keeps table() output stable for string comparison.
    const std::string instances = "SELECT i.name, s.servicePackageId, s.status, s.enabled FROM "
                                  "ServiceInstances s JOIN ServiceInstallations i ON i.id = "
                                  "s.serviceInstallationId ORDER BY i.name, s.servicePackageId";
};

TEST_F(Steps11_6, ServicesAreInstalledForEveryDomainSubscriptionOnce) {
    UpdateDatabaseOver_11_6_0();
    EXPECT_EQ(errors(), Statements{});
    EXPECT_EQ(table("SELECT name, status, serviceNodeId FROM ServiceInstallations ORDER BY id"),
              "TovixDns|1|1; TovixFileSystem|1|1");
    // There are two services times six domain subscriptions, so twelve rows, with the service as
    // the outer loop to match ORDER BY i.name. The result starts "TovixDns|1|1|1; TovixDns|2|1|1;
    // …".
    std::string expected;
    for (const char* service : {"TovixDns", "TovixFileSystem"})
        for (const char* subscription : {"1", "2", "4", "44", "45", "46"})
            expected +=
                std::string(expected.empty() ? "" : "; ") + service + "|" + subscription + "|1|1";
    EXPECT_EQ(table(instances), expected);
    std::set<std::string> references;
    for (const Row& row : admin().rows("SELECT reference FROM ServiceInstances")) {
        // Each reference is 36 characters long. Putting them in a set and finding 12 entries shows
        // that no two instances share one.
        EXPECT_EQ(row[0]->size(), 36u);
        references.insert(*row[0]);
    }
    EXPECT_EQ(references.size(), 12u);

    // Again, with a new domain subscription meanwhile: the installations exist, nothing is added.
    admin().execute("INSERT INTO Subscriptions (id, object_id, object_type) VALUES (9, 3, "
                    "'domain')");
    // Subscription 9 was added before this run, yet the expected rows are unchanged. Once a
    // service's installation exists, a rerun adds no instances for new domain subscriptions.
    UpdateDatabaseOver_11_6_0();
    EXPECT_EQ(errors(), Statements{});
    EXPECT_EQ(table(instances), expected);
}

TEST_F(Steps11_6, AnInstallationThatFailsMidwayLeavesNothingAndIsDoneOnTheNextRun) {
    // The trigger refuses only the instance for subscription 4, so the step fails after other
    // instances may already have been inserted.
    admin().execute("CREATE TRIGGER refuse_instance BEFORE INSERT ON ServiceInstances FOR EACH "
                    "ROW IF NEW.servicePackageId = 4 THEN SIGNAL SQLSTATE '45000' SET "
                    "MESSAGE_TEXT = 'instance refused'; END IF");
    EXPECT_THROW(installServiceForDomainSubscriptions(L"TovixDns"), vexception);
    // Both counts are zero after the throw, so the installation and any instances written before
    // the failure are undone together.
    EXPECT_EQ(table("SELECT COUNT(*) FROM ServiceInstallations"), "0");
    EXPECT_EQ(table("SELECT COUNT(*) FROM ServiceInstances"), "0");

    admin().execute("DROP TRIGGER refuse_instance");
    // With the trigger dropped, the same call now succeeds and writes one instance for each of the
    // six domain subscriptions.
    installServiceForDomainSubscriptions(L"TovixDns");
    EXPECT_EQ(table("SELECT COUNT(*) FROM ServiceInstances"), "6");
}

TEST_F(Steps11_6, IntegrationSettingsMoveToTheManagementNode) {
    moveClientParamToServiceNodeConfiguration(L"zuq-api-url", L"ZUQ");
    // The expected order is: look up the local node and the admin client, then query the node's
    // ZUQ value, then delete and re-insert it from cl_param, then delete the client parameter.
    EXPECT_EQ(statements(),
              (Statements{
                  L"select `id` from `ServiceNodes` where `ipAddress` = 'local'",
                  L"select `id` from clients where `type`='admin'",
                  L"SELECT name FROM ServiceNodeConfiguration WHERE serviceNodeId = 1 AND section "
                  L"= 'ZUQ' AND name = 'zuq-api-url'",
                  L"DELETE FROM ServiceNodeConfiguration WHERE serviceNodeId = 1 AND section = "
                  L"'ZUQ' AND name = 'zuq-api-url'",
                  L"INSERT INTO ServiceNodeConfiguration (serviceNodeId, section, name, value) "
                  L"SELECT 1, 'ZUQ', 'zuq-api-url', val FROM cl_param WHERE cl_id = 1 AND param "
                  L"='zuq-api-url'",
                  L"DELETE FROM cl_param WHERE cl_id = 1 AND param = 'zuq-api-url'",
              }));

    UpdateDatabaseOver_11_6_0();
    EXPECT_EQ(errors(), Statements{});
    // Moved; the node's own value kept; nothing for a parameter the administrator lacks.
    EXPECT_EQ(table("SELECT section, name, value FROM ServiceNodeConfiguration WHERE section IN "
                    "('ZUQ', 'Billing') ORDER BY section, name"),
              "Billing|yit-url|https://billing.example/\\path; ZUQ|zuq-api-login|node-login; "
              "ZUQ|zuq-api-url|https://zuq.example/api?x=1&y='2'");
    // Only locale is left among the administrator's parameters, so the moved ones are deleted from
    // cl_param.
    EXPECT_EQ(table("SELECT param FROM cl_param WHERE cl_id = 1 ORDER BY param"), "locale");
}

TEST_F(Steps11_6, TablesOf11_6_0KeepTheirRows) {
    UpdateDatabaseOver_11_6_0();
    EXPECT_EQ(errors(), Statements{});
    // Values with quotes and backslashes must come through the 11.6.0 table changes unchanged, and
    // a NULL ttl stays NULL.
    EXPECT_EQ(table("SELECT id, val, ttl FROM dns_recs ORDER BY id"),
              "1|192.0.2.10|NULL; 2|v=spf1 +a +mx -all \"quoted\" \\|NULL");
    EXPECT_EQ(table("SELECT COUNT(*), SUM(custom) FROM Subscriptions"), "7|0");
    EXPECT_EQ(table("SELECT id, type FROM dns_zone"), "1|master");
    EXPECT_EQ(table("SELECT COUNT(*) FROM WhpSessions"), "0");
    EXPECT_EQ(table("SELECT id, name, maxWorkerProcesses FROM IisAppPools"), "1|TovixAppPool|1");
}

TEST_F(Steps11_6, DynamicIpSecurityFromIis8On) {
    // Each case pairs a served IIS version with the expected number of DynamicIpSecurity rows.
    // "8", "8.5" and "10.0.1" give 7 rows; "7.5", empty and "IIS 8" give none.
    const struct {
        std::wstring iis;
        std::string rows;
    } cases[] = {
        {L"8.5", "7"}, {L"8", "7"}, {L"10.0.1", "7"}, {L"7.5", "0"}, {L"", "0"}, {L"IIS 8", "0"},
    };
    for (const auto& c : cases) {
        serveIis(c.iis);
        // The log is cleared for each case, so a logged error is attributed to the version that
        // caused it.
        log->clear();
        UpdateDatabaseOver_11_6_3();
        EXPECT_EQ(errors(), Statements{}) << c.iis;
        EXPECT_EQ(table("SELECT COUNT(*) FROM DynamicIpSecurity"), c.rows) << c.iis;
    }
    // A second fill adds nothing; new rows take the defaults.
    serveIis(L"8.0.0");
    UpdateDatabaseOver_11_6_3();
    UpdateDatabaseOver_11_6_3();
    // After two runs at 8.0.0 there are still 7 rows, one per distinct dom_id. The smallest
    // maxConcurrentRequests is 5, the value the new rows take.
    EXPECT_EQ(table("SELECT COUNT(*), COUNT(DISTINCT dom_id), MIN(maxConcurrentRequests) FROM "
                    "DynamicIpSecurity"),
              "7|7|5");
}

TEST_F(Steps11_6, UrchinStatisticsBecomeNone) {
    serveIis(L"7.5");
    UpdateDatabaseOver_11_6_3();
    EXPECT_EQ(errors(), Statements{});
    // Template 1's webstat value changes to none while template 3's awstats stays, matching the
    // logged UPDATE checked below.
    EXPECT_EQ(table("SELECT tmpl_id, value FROM TmplData WHERE element = 'webstat' ORDER BY 1"),
              "1|none; 3|awstats");
    EXPECT_EQ(table("SELECT dom_id, webstat FROM hosting ORDER BY dom_id"),
              "1|awstats; 2|none; 3|none; 4|none; 44|awstats; 45|none; 46|webalizer");
    EXPECT_EQ(table("SELECT login, pname, external_id FROM clients WHERE id = 3"),
              "anna|Anna Müller 🎉|NULL");
    EXPECT_EQ(table("SELECT COUNT(*) FROM mail"), "3");
    const Statements& logged = statements();
    // The logged statements must include the Hosting update that rewrites urchin to none.
    EXPECT_NE(std::find(logged.begin(), logged.end(),
                        L"UPDATE `Hosting` SET `webstat` = 'none' WHERE `webstat` = 'urchin'"),
              logged.end());
}

TEST_F(Steps11_6, TablesOf11_6_2And11_6_4) {
    admin().execute("CREATE TABLE RestrictedDomains (id int PRIMARY KEY, name varchar(255))");
    admin().execute("INSERT INTO RestrictedDomains VALUES (1, 'stale.example')");
    UpdateDatabaseOver_11_6_2();
    // The stale row is gone after 11.6.2, so the step empties RestrictedDomains even when it
    // already holds rows.
    EXPECT_EQ(table("SELECT COUNT(*) FROM RestrictedDomains"), "0");
    admin().execute("INSERT INTO DatabaseUserRemoteAccessRules (databaseUserId, type, ipAddress) "
                    "VALUES (1, 'deny', '203.0.113.0/24')");
    UpdateDatabaseOver_11_6_4();
    EXPECT_EQ(errors(), Statements{});
    EXPECT_EQ(table("SELECT databaseUserId, type, ipAddress, description FROM "
                    "DatabaseUserRemoteAccessRules"),
              "1|deny|203.0.113.0/24|NULL");
    EXPECT_EQ(table("SELECT id, displayName, permissions_id, external_id FROM domains WHERE id "
                    "IN (2, 44) ORDER BY id"),
              "2|müller.example 🎉|40|NULL; 44|Suspend 'me' <&>|41|NULL");
    EXPECT_EQ(table("SELECT COUNT(*) FROM domains"), "7");
    EXPECT_EQ(table("SELECT COUNT(*) FROM LimitsReservation"), "0");
    // After 11.6.4, currentSchemaFile names the 11.6.4 schema file.
    EXPECT_EQ(currentSchemaFile, L"kdxdb_11_6_4.xml");
}

} // namespace
} // namespace tovix::test
