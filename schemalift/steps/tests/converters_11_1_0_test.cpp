// The converters of step 11.1.0: IIS application pools per policy mode, pool identities, and
// the shared SSL ids that come from the settings.
#include "steps_11_1_fixture.h"

#include "schemalift/machinery/table_recreation.h"
#include "schemalift/steps/iis_app_pools_converter.h"
#include "schemalift/steps/shared_ssl_export_processor_11_0.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tovix::test {
namespace {

TEST(PoolIdentity, PartsAreCutToSeventeenCharactersIdFirst) {
    const struct {
        const wchar_t *prefix, *id, *name, *identity;
    } cases[] = {
        {L"IWPC", L"12", L"abcdefghijklmnopqrstuv", L"IWPC_12(abcdefghijk)"},
        {L"IWPC", L"12", L"short", L"IWPC_12(short)"},
        {L"IWAM", L"tovix", L"default", L"IWAM_tovix(default)"},
        {L"IWPD", L"1234567890123", L"login", L"IWPD_1234567890123()"},
        {L"IWPD", L"12345678901234567", L"login", L"IWPD_1234567890123()"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IisAppPoolsConverter::makePoolIdentity(c.prefix, c.id, c.name), c.identity)
            << c.name;
}

// The pool tables as 11.1.0 creates them, with a policy row of the given mode (none: empty).
const char kConvertedMark[] = "upgrade_11_1_0_converted_IisAppPools";

class IisPoolsTest : public Steps11_1Test {
protected:
    void prepare(const std::string& mode) {
        currentSchemaFile = L"kdxdb_11_1_0.xml";
        for (const wchar_t* table : {L"IisAppPoolsPolicy", L"IisAppPools", L"IisAppPoolDomains"})
            recreateTable(table, false);
        admin().execute("delete from misc where param = '" + std::string(kConvertedMark) + "'");
        if (!mode.empty())
            admin().execute("insert into IisAppPoolsPolicy values (1, '" + mode + "')");
        // mueller's domain (2) has its own flag, anna (3) and ivan (4) the client flag; a
        // login that needs cutting and quoting. The forwarding domain (3) has hosting too, so
        // it counts as hosted where only the hosting rows are looked at.
        admin().executeScript(R"sql(
INSERT IGNORE INTO hosting (dom_id, sys_user_id) VALUES (3, 1);
UPDATE sys_users SET login = 'o''mueller\\with_a_long_name' WHERE id = 2;
UPDATE cl_param SET val = 'true' WHERE cl_id = 3 AND param = 'iis_app_pool';
)sql");
        log->clear();
    }
    void convert() {
        IisAppPoolsConverter converter;
        converter.convert();
    }
    std::vector<Row> pools() {
        // The pools of the clients and of the domains this test flags.
        return rows("select ownerType, ownerId, identity from IisAppPools where ownerType = "
                    "'client' or ownerId <= 3 order by ownerType, ownerId");
    }
    std::vector<Row> links() {
        return rows("select p.identity, d.domainId from IisAppPoolDomains d join IisAppPools p "
                    "on p.id = d.poolId where d.domainId <= 3 order by d.domainId, p.id");
    }
    std::vector<Row> flags() {
        return rows("select 'c', cl_id, val from cl_param where param = 'iis_app_pool' union all "
                    "select 'd', dom_id, val from dom_param where param = 'iis_app_pool' order "
                    "by 1, 2");
    }
};

TEST_F(IisPoolsTest, EachModeMakesItsPoolsAndLinks) {
    const Row adminPool = {"client", "1", "IWAM_tovix(default)"};
    const Row anna = {"client", "3", "IWPC_3(anna)"};
    const Row ivan = {"client", "4", "IWPC_4(ivan)"};
    const Row ownExample = {"domain", "1", "IWPD_1(example_com)"};
    const Row ownMueller = {"domain", "2", "IWPD_2(o'mueller\\wi)"};
    const Row ownForward = {"domain", "3", "IWPD_3(example_com)"};
    const std::vector<Row> untouchedFlags = {
        {"c", "3", "true"}, {"c", "4", "true"}, {"d", "1", "false"}, {"d", "2", "true"}};
    const struct {
        std::string mode;
        std::vector<Row> pools;
        std::vector<Row> links;
        std::vector<Row> flags;
    } cases[] = {
        // Every domain of webspace 0 with hosting its own pool; every domain flag goes.
        {"dedicated",
         {adminPool, ownExample, ownMueller, ownForward},
         {{"IWPD_1(example_com)", "1"},
          {"IWPD_2(o'mueller\\wi)", "2"},
          {"IWPD_3(example_com)", "3"}},
         {{"c", "3", "true"}, {"c", "4", "true"}}},
        // Flagged clients' pools take their hosted domains, the administrator's the rest.
        {"shared",
         {adminPool, anna, ivan},
         {{"IWPC_3(anna)", "1"}, {"IWPC_3(anna)", "2"}, {"IWPC_4(ivan)", "3"}},
         {{"d", "1", "false"}, {"d", "2", "true"}}},
        // A domain's own flag wins over its client's.
        {"mixed",
         {adminPool, anna, ivan, ownMueller},
         {{"IWPC_3(anna)", "1"}, {"IWPD_2(o'mueller\\wi)", "2"}, {"IWPC_4(ivan)", "3"}},
         {{"d", "1", "false"}}},
        // No policy row: one is written from misc ("shared") and the conversion runs mixed.
        {"",
         {adminPool, anna, ivan, ownMueller},
         {{"IWPC_3(anna)", "1"}, {"IWPD_2(o'mueller\\wi)", "2"}, {"IWPC_4(ivan)", "3"}},
         {{"d", "1", "false"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode '" + c.mode + "'");
        admin().executeScript("DELETE FROM cl_param WHERE param = 'iis_app_pool';"
                              "DELETE FROM dom_param WHERE param = 'iis_app_pool';"
                              "INSERT INTO cl_param VALUES (3, 'iis_app_pool', 'true'),"
                              " (4, 'iis_app_pool', 'true');"
                              "INSERT INTO dom_param VALUES (1, 'iis_app_pool', 'false'),"
                              " (2, 'iis_app_pool', 'true');");
        prepare(c.mode);
        ASSERT_EQ(flags(), untouchedFlags);
        convert();
        EXPECT_EQ(pools(), c.pools);
        EXPECT_EQ(links(), c.links);
        EXPECT_EQ(flags(), c.flags);
        EXPECT_EQ(admin().value("select mode from IisAppPoolsPolicy"),
                  c.mode.empty() ? "shared" : c.mode);
        EXPECT_EQ(errors(), std::vector<std::wstring>{});
    }
}

TEST_F(IisPoolsTest, AFailingConversionIsRolledBackWhole) {
    prepare("mixed");
    // The last link (example.com into the administrator's pool) is refused.
    admin().execute("create trigger refuse before insert on IisAppPoolDomains for each row "
                    "begin if new.domainId = 1 then signal sqlstate '45000' set message_text = "
                    "'refused'; end if; end");
    EXPECT_ANY_THROW(convert());
    // The conversion left nothing, and the flags are still there.
    EXPECT_TRUE(pools().empty());
    EXPECT_TRUE(links().empty());
    EXPECT_EQ(rows("select count(*) from cl_param where param = 'iis_app_pool'"),
              (std::vector<Row>{{"2"}}));
    EXPECT_EQ(admin().value("select count(*) from misc where param = '" +
                            std::string(kConvertedMark) + "'"),
              "0");
}

// A conversion cut short leaves no policy row, so the next one runs "mixed" as the first would
// have; a conversion committed is marked with it and never runs again (in "dedicated" mode a
// second run would give every domain a second link).
TEST_F(IisPoolsTest, TheConversionRunsOnceWhateverCutItShortBefore) {
    const char* const kLinks = "select count(*) from IisAppPoolDomains";
    for (const std::string mode : {"", "dedicated"}) {
        SCOPED_TRACE("mode '" + mode + "'");
        prepare(mode);
        admin().execute("create trigger refuse before insert on IisAppPoolDomains for each row "
                        "signal sqlstate '45000' set message_text = 'refused'");
        EXPECT_ANY_THROW(convert());
        EXPECT_EQ(admin().value("select count(*) from IisAppPoolsPolicy"),
                  mode.empty() ? "0" : "1");
        admin().execute("drop trigger refuse");
        convert();
        const auto poolsOnce = pools();
        const auto links = admin().value(kLinks);
        EXPECT_EQ(admin().value("select val from misc where param = '" +
                                std::string(kConvertedMark) + "'"),
                  "true");
        if (mode.empty()) { // converted as "mixed": the domain flag gave mueller's domain a pool
            EXPECT_NE(std::find(poolsOnce.begin(), poolsOnce.end(),
                                Row{"domain", "2", "IWPD_2(o'mueller\\wi)"}),
                      poolsOnce.end());
        }
        convert();
        EXPECT_EQ(pools(), poolsOnce);
        EXPECT_EQ(admin().value(kLinks), links);
        EXPECT_EQ(errors(), std::vector<std::wstring>{});
    }
}

class SharedSslTest : public Steps11_1Test {
protected:
    void SetUp() override {
        Steps11_1Test::SetUp();
        currentSchemaFile = L"kdxdb_11_1_0.xml";
        recreateTable(L"SharedSslDomains", false);
    }
    void convert() {
        SharedSslExportProcessor11_0 processor;
        convertTable(L"shared_ssl_links", processor);
    }
};

// Settings whose ids are not numbers are skipped with an Error: nothing of them reaches a
// statement. Without a server-wide entry, a link of a client without one is left out.
TEST_F(SharedSslTest, IdsThatAreNotNumbersAreSkippedWithAnError) {
    admin().executeScript(R"sql(
UPDATE misc SET val = '1 OR 1=1' WHERE param = 'shared_ssl_domain';
INSERT INTO cl_param VALUES (1, 'shared_ssl_domain', '2); DROP TABLE domains; --');
)sql");
    log->clear();
    convert();
    EXPECT_EQ(rows("select clientId, domainId from SharedSslDomains"),
              (std::vector<Row>{{"3", "2"}}));
    EXPECT_EQ(rows("select id, dom_id, sharedSslId from shared_ssl_links"),
              (std::vector<Row>{{"1", "1", "1"}}));
    const auto logged = errors();
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_NE(logged[0].find(L"'1 OR 1=1' is not a decimal number"), std::wstring::npos)
        << logged[0];
    EXPECT_NE(logged[1].find(L"is not a decimal number"), std::wstring::npos) << logged[1];
    EXPECT_NE(logged[2].find(L"The shared SSL link 2 "), std::wstring::npos) << logged[2];
    for (const auto& statement : statements())
        EXPECT_EQ(statement.find(L"DROP"), std::wstring::npos) << statement;
}

// Every link left out is named at Error with the reason; the others keep their domain.
TEST_F(SharedSslTest, EachLinkLeftOutIsLoggedWithItsReason) {
    admin().execute("INSERT INTO shared_ssl_links VALUES (3, NULL, 7, 'no <domain>'), "
                    "(4, 99, 7, '/gone')");
    log->clear();
    convert();
    EXPECT_EQ(rows("select id, dom_id, sharedSslId from shared_ssl_links order by id"),
              (std::vector<Row>{{"1", "1", "2"}, {"2", "3", "1"}}));
    const std::vector<std::wstring> expected = {
        L"The shared SSL link 3 (location 'no <domain>') is left out of the conversion: it "
        L"names no domain. Set the link up again in the panel if it is still wanted",
        L"The shared SSL link 4 (location '/gone') is left out of the conversion: its domain 99 "
        L"does not exist. Set the link up again in the panel if it is still wanted"};
    const auto logged = errors();
    ASSERT_EQ(logged.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(logged[i].rfind(expected[i], 0), 0u) << cstr(logged[i], CP_UTF8);
}

// A second processor adds no entry twice.
TEST_F(SharedSslTest, EntriesAreWrittenOnce) {
    { SharedSslExportProcessor11_0 first; }
    convert();
    EXPECT_EQ(rows("select clientId, domainId from SharedSslDomains order by id"),
              (std::vector<Row>{{"0", "1"}, {"3", "2"}}));
}

} // namespace
} // namespace tovix::test
