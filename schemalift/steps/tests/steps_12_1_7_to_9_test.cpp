// Steps 12.1.7 to 12.1.9 on the panel database.
#include "steps_12_1_6_to_9_fixture.h"

#include "schemalift/steps/steps_12_1_6_to_9.h"

#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

namespace tovix::test {
namespace {

TEST_F(Steps12_1Test, Step12_1_7AddsTheMissingQuotaActionsOnce) {
    // A pre-existing row for the MSSQL hard quota, with quotes, a backslash and enabled 'false',
    // must come through the step unchanged; the step adds only the three missing actions.
    admin().execute("INSERT INTO actions (name, descr, enabled) VALUES "
                    "('domain_limit_mssql_quota_reached', 'kept ''as'' \\\\ is', 'false')");
    const std::vector<Row> expected = {
        {"domain_limit_mssql_quota_reached", "kept 'as' \\ is", "false"},
        {"domain_limit_mssql_soft_quota_reached", "MSSQL database soft quota reached", "true"},
        {"domain_limit_mysql_quota_reached", "MySQL database quota reached", "true"},
        {"domain_limit_mysql_soft_quota_reached", "MySQL database soft quota reached", "true"},
    };
    // The underscore is escaped because a bare _ in LIKE matches any one character.
    const std::string select =
        "select name, descr, enabled from actions where name like 'domain\\_limit%' order by name";
    UpdateDatabaseOver_12_1_7();
    EXPECT_EQ(errors(), std::vector<std::wstring>{});
    // The logged statements must match the expected file beside the test; with
    // TOVIX_WRITE_EXPECTED set, that file is first rewritten from this run.
    EXPECT_EQ(statements(), expectedStatements("step_12_1_7.sql"));
    EXPECT_EQ(rows(select), expected);

    // The second run finds every action present and must leave the rows identical to the first
    // run's result.
    log->clear();
    UpdateDatabaseOver_12_1_7();
    EXPECT_EQ(errors(), std::vector<std::wstring>{});
    EXPECT_EQ(statements().size(), 4u); // four queries, no insert
    EXPECT_EQ(rows(select), expected);
}

TEST_F(Steps12_1Test, Step12_1_8DropsTheStorefrontFlagAndRecreatesTheTracingTablesEveryRun) {
    const std::vector<Row> providers = {
        {"1", "WWW Server"}, {"2", "ASP"}, {"3", "ASPNET"}, {"4", "ISAPI Extension"}};
    // The step's target column is added here with NOT NULL DEFAULT 0, so existing packages get a
    // value the drop must discard.
    admin().execute("ALTER TABLE smb_apsPackages ADD COLUMN isNonStorefrontCommercial int(1) NOT "
                    "NULL DEFAULT 0");
    // Captured before any run to show that dropping the column keeps every package row.
    const auto packages = rows("select id, name from smb_apsPackages order by id");
    // The first run drops the column, and the second finds it gone; both must still re-create the
    // tracing tables.
    for (int run = 0; run < 2; ++run) {
        log->clear();
        if (run == 1) // rows of the re-created table do not survive the next run
            admin().execute("INSERT INTO TraceFailedRequestsRules (dom_id) VALUES (1)");
        UpdateDatabaseOver_12_1_8();
        EXPECT_EQ(errors(), std::vector<std::wstring>{});
        // The step reads its definitions from the 12.1.8 schema file that SetUp copied into the
        // product root.
        EXPECT_EQ(currentSchemaFile, L"kdxdb_12_1_8.xml");
        EXPECT_EQ(column("smb_apsPackages", "isNonStorefrontCommercial"), Row{});
        EXPECT_EQ(rows("select id, name from TraceFailedRequestsProviders order by id"), providers);
        EXPECT_EQ(admin().value("select count(*) from TraceFailedRequestsProviderAreas"), "14");
        // The row inserted before the second run is gone, so the rules table was re-created empty.
        EXPECT_EQ(admin().value("select count(*) from TraceFailedRequestsRules"), "0");
    }
    // The second run found the column gone: no ALTER.
    for (const auto& statement : statements())
        EXPECT_EQ(statement.find(L"DROP COLUMN"), std::wstring::npos);
    EXPECT_EQ(rows("select id, name from smb_apsPackages order by id"), packages);
}

TEST_F(Steps12_1Test, Step12_1_8WithoutItsSchemaFileLogsEachTableAndDropsTheColumn) {
    // Removing the schema file SetUp copied leaves the step without definitions for the tracing
    // tables.
    std::filesystem::remove(productRoot() + "/admin/db/kdxdb_12_1_8.xml");
    admin().execute("ALTER TABLE smb_apsPackages ADD COLUMN isNonStorefrontCommercial int(1)");
    UpdateDatabaseOver_12_1_8();
    const auto logged = errors();
    // Exactly three errors, one per tracing table in the order the step re-creates them; the
    // column drop does not need the file and still succeeds.
    ASSERT_EQ(logged.size(), 3u);
    const char* const tables[] = {"TraceFailedRequestsRules", "TraceFailedRequestsProviders",
                                  "TraceFailedRequestsProviderAreas"};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NE(logged[i].find(L"Create table " + w(tables[i]) + L"(recreateTables line"),
                  std::wstring::npos)
            << cstr(logged[i], CP_UTF8);
    EXPECT_EQ(column("smb_apsPackages", "isNonStorefrontCommercial"), Row{});
}

TEST_F(Steps12_1Test, Step12_1_9FillsThePlanPropertyBindsAdditionalDomainsAndRecreatesOnce) {
    addPoolBindingCases();
    const std::string property = "select tmpl_id, value from TmplData where element = "
                                 "'iis_app_pool_addons' and tmpl_id in (1, 2, 3, 5001) order by 1";
    // Domains 5001 to 5004 from addPoolBindingCases give the binding step one case each.
    UpdateDatabaseOver_12_1_9();
    EXPECT_EQ(errors(), std::vector<std::wstring>{});
    EXPECT_EQ(statements(), expectedStatements("step_12_1_9.sql"));
    EXPECT_EQ(currentSchemaFile, L"kdxdb_12_1_9.xml");
    // Domain plans 1 and 3 lack the property; plan 5001 has it; plan 2 is a reseller plan.
    const std::vector<Row> planRows = {{"1", "false"}, {"3", "false"}, {"5001", "true"}};
    EXPECT_EQ(rows(property), planRows);
    // 5001 joins both pools of its webspace; 5002 has no hosting; 5003's webspace has no pool;
    // 5004 is bound already.
    const std::vector<Row> bound = {{"5001", "1"}, {"5001", "2"}, {"5004", "7"}};
    EXPECT_EQ(rows(kNewBindings), bound);
    // After the redefinition split_size is bigint(20) unsigned, NOT NULL, default 0, with no extra
    // attribute.
    EXPECT_EQ(column("BackupsScheduled", "split_size"),
              (Row{"bigint(20) unsigned", "NO", "0", ""}));
    // BlUpgrades exists and holds no rows after the first run.
    EXPECT_EQ(rows("select * from BlUpgrades"), std::vector<Row>{});
    EXPECT_TRUE(tableExists("BlUpgradeActions"));

    log->clear();
    // The row inserted between runs must not survive the second run, while the plan property and
    // the bindings stay exactly as the first run left them.
    admin().execute("INSERT INTO BlUpgrades (fromVersion, toVersion) VALUES ('12.1.8', '12.1.9')");
    UpdateDatabaseOver_12_1_9();
    EXPECT_EQ(errors(), std::vector<std::wstring>{});
    EXPECT_EQ(rows(property), planRows);
    EXPECT_EQ(rows(kNewBindings), bound);
    EXPECT_EQ(rows("select * from BlUpgrades"), std::vector<Row>{});
}

// A refused connection: step 12.1.6 cannot start and raises; the others log each unit of work
// that needed the database once and return.
TEST_F(Steps12_1Test, ARefusedConnection) {
    // TOVIX_DB_PASSWD is set to a wrong password while the test runs, so every connection the
    // steps open is refused.
    const ScopedEnv wrongPassword("TOVIX_DB_PASSWD", "not-the-password");
    // Step 12.1.6 throws instead of logging, so nothing reaches the error log.
    EXPECT_ANY_THROW(UpdateDatabaseOver_12_1_6());
    EXPECT_EQ(errors(), std::vector<std::wstring>{});

    // Pairs a step with the descriptions its logged errors must carry, one per failing unit.
    struct Case {
        void (*step)();
        std::vector<std::wstring> descriptions; // of the Errors, in order
    };
    const Case cases[] = {
        {UpdateDatabaseOver_12_1_7, {L"Add database quota events"}},
        {UpdateDatabaseOver_12_1_8,
         {L"Update table smb_apsPackages", L"Create table TraceFailedRequestsRules",
          L"Create table TraceFailedRequestsProviders",
          L"Create table TraceFailedRequestsProviderAreas"}},
        {UpdateDatabaseOver_12_1_9,
         {L"Put default value for plan property 'iis_app_pool_addons'",
          L"Bind additional domains with IIS application pools", L"Update table BackupsScheduled",
          L"Create table BlUpgrades", L"Create table BlUpgradeActions"}},
    };
    for (const auto& c : cases) {
        log->clear();
        c.step();
        const auto logged = errors();
        // A count mismatch stops the test before the loop indexes past the logged errors.
        ASSERT_EQ(logged.size(), c.descriptions.size());
        for (size_t i = 0; i < logged.size(); ++i)
            EXPECT_NE(logged[i].find(L"\n   at " + c.descriptions[i] + L"("), std::wstring::npos)
                << cstr(logged[i], CP_UTF8);
    }
}

} // namespace
} // namespace tovix::test
