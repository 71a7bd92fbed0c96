// Step 11.1.0 on the panel database: service nodes, mail server settings, shared SSL and the
// IIS application pools, and a second run that loses nothing.
#include "emoji_settings.h"
#include "steps_11_1_fixture.h"

#include "schemalift/steps/iis_app_pools_converter.h"
#include "schemalift/steps/steps_11_1.h"

#include <gtest/gtest.h>

namespace tovix::test {
namespace {

class Step11_1_0Test : public Steps11_1Test {
protected:
    void SetUp() override {
        Steps11_1Test::SetUp();
        prepareFor11_1_0();
        admin().execute(kEmojiSetting);
        admin().execute(kEmojiSpfExplanation);
    }

    // The pools of a first conversion, which runs mixed: mueller's domain (own flag) gets its
    // own pool, ivan's forwarding domain his pool (client flag), the administrator's pool takes
    // example.com.
    void expectTheConvertedPools() {
        EXPECT_EQ(rows("select * from IisAppPools order by id"),
                  (std::vector<Row>{{"1", "client", "1", "IWAM_tovix(default)", "1"},
                                    {"2", "domain", "2", "IWPD_2(mueller)", "1"},
                                    {"3", "client", "4", "IWPC_4(ivan)", "1"}}));
        EXPECT_EQ(
            rows("select * from IisAppPoolDomains where domainId <= 3 order by poolId, domainId"),
            (std::vector<Row>{{"1", "1"}, {"2", "2"}, {"3", "3"}}));
    }

    // Everything the step converts, in one snapshot.
    std::map<std::string, std::vector<Row>> converted() {
        std::map<std::string, std::vector<Row>> tables;
        for (const char* query : {
                 "select * from ServiceNodes order by id",
                 "select * from MailServerProperties order by serviceNodeId, name",
                 "select param, val from misc order by param",
                 "select id, clientId, domainId, serviceNodeId from SharedSslDomains order by id",
                 "select * from shared_ssl_links order by id",
                 "select * from IisAppPoolsPolicy",
                 "select * from IisAppPools order by id",
                 "select * from IisAppPoolDomains order by poolId, domainId",
                 "select * from cl_param order by cl_id, param",
                 "select * from dom_param order by dom_id, param",
                 "select * from hosting order by dom_id",
                 "select * from hotlink_prot",
                 "select * from hotlink_friends",
                 "select * from dsn",
                 "select * from mail order by id",
                 "select * from domain_aliases",
                 "select * from badmailfrom",
                 "select * from smtp_poplocks",
                 "select * from ServiceNodeProperties order by serviceNodeId, name",
                 "select * from PhpSettingsParameters order by id, name",
             })
            tables[query] = rows(query);
        return tables;
    }
};

TEST_F(Step11_1_0Test, ConvertsTheOldSettingsAndASecondRunLosesNothing) {
    UpdateDatabaseOver_11_1_0();
    expectStatements("step_11_1_0.sql");
    EXPECT_EQ(errors(), std::vector<std::wstring>{});

    EXPECT_EQ(rows("select * from ServiceNodes order by id"),
              (std::vector<Row>{{"1", "local", "Management node"},
                                {"2", "local", std::nullopt},
                                {"3", "192.0.2.20", "Mail 'relay' <2> & \xF0\x9F\x8E\x89"}}));
    // The listed settings moved, values intact (NULL as empty text); the others stay in misc.
    EXPECT_EQ(rows("select * from MailServerProperties order by name"),
              (std::vector<Row>{
                  {"1", "ml_size", ""},
                  {"1", "rbl_server", "zen.example.org'; DROP TABLE misc; --"},
                  {"1", "relay", "closed"},
                  {"1", "spf_enabled", "true"},
                  {"1", "spf_exp", "Rejected \xF0\x9F\x9A\xAB by \"SPF\": <%{i}> & \\ back\nslash"},
                  {"1", "spf_rule", ""},
                  {"1", "spf_rules", "include:_spf.example.com"},
              }));
    EXPECT_EQ(admin().value("select count(*) from misc where param in ('spf_enabled', "
                            "'spf_rules', 'spf_rule', 'spf_exp', 'rbl_server', 'relay', "
                            "'ml_size')"),
              "0");
    EXPECT_EQ(admin().value("select count(*) from misc where param in ('quote''s', 'emoji', "
                            "'shared_ssl_domain', 'iis_app_pool_mode)')"),
              "4");
    // The server-wide entry (client 0) and anna's; ivan's empty setting is ignored. The link
    // of anna's domain gets hers, ivan's domain the server-wide one.
    EXPECT_EQ(rows("select id, clientId, domainId, serviceNodeId from SharedSslDomains"),
              (std::vector<Row>{{"1", "0", "1", "1"}, {"2", "3", "2", "1"}}));
    EXPECT_EQ(rows("select * from shared_ssl_links order by id"),
              (std::vector<Row>{{"1", "1", "2", "/shop's <cart> & \\pay"},
                                {"2", "3", "1",
                                 "Stra\xC3\x9F"
                                 "e/\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"}}));
    // Policy "shared" from misc, but this first conversion runs mixed.
    EXPECT_EQ(rows("select * from IisAppPoolsPolicy"), (std::vector<Row>{{"1", "shared"}}));
    expectTheConvertedPools();
    EXPECT_EQ(rows("select * from cl_param where param = 'iis_app_pool'"),
              (std::vector<Row>{{"3", "iis_app_pool", "false"}}));
    EXPECT_EQ(rows("select * from dom_param where param = 'iis_app_pool'"),
              (std::vector<Row>{{"1", "iis_app_pool", "false"}}));
    EXPECT_EQ(
        rows("select * from ServiceNodeProperties order by serviceNodeId, name"),
        (std::vector<Row>{{"1", "os", "Windows"}, {"2", "server.configuration.synced", "false"}}));
    EXPECT_EQ(
        rows("select id, value from PhpSettingsParameters where name = 'open_basedir' and id "
             "in (1, 7) order by id"),
        (std::vector<Row>{{"1", "{DOCROOT}\\;{TMP}\\"}, {"7", "{DOCROOT}\\;C:\\Windows\\Temp\\"}}));

    const auto first = converted();
    log->clear();
    UpdateDatabaseOver_11_1_0();
    EXPECT_EQ(errors(), std::vector<std::wstring>{});
    EXPECT_EQ(converted(), first);

    // A later version changed the pools' table: the step run again still keeps the pools.
    admin().execute("ALTER TABLE IisAppPools ADD COLUMN later int NULL");
    UpdateDatabaseOver_11_1_0();
    EXPECT_EQ(errors(), std::vector<std::wstring>{});
    EXPECT_EQ(admin().value("select count(*) from IisAppPools"), "3");
}

// Tables of the new names left from before the step, in the new form, hold rows that would
// point at the pools the step makes anew: a first run starts them empty.
TEST_F(Step11_1_0Test, AFirstRunStartsTheTablesItFillsEmptyWhateverTheirColumns) {
    admin().executeScript(R"sql(
DROP TABLE IisAppPools;
CREATE TABLE IisAppPools (
  id int(10) unsigned NOT NULL AUTO_INCREMENT,
  ownerType varchar(16) NOT NULL DEFAULT 'client',
  ownerId int(10) unsigned NOT NULL,
  identity varchar(20) NOT NULL,
  serviceNodeId int(10) unsigned NOT NULL DEFAULT 1,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8;
INSERT INTO IisAppPools VALUES (1, 'domain', 1, 'IWPD_1(old)', 1), (7, 'client', 3, 'IWPC_3(x)', 1);
CREATE TABLE IisAppPoolDomains (
  poolId int(10) unsigned NOT NULL,
  domainId int(10) unsigned NOT NULL,
  PRIMARY KEY (poolId, domainId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8;
INSERT INTO IisAppPoolDomains VALUES (1, 2), (7, 3), (9, 1);
CREATE TABLE IisAppPoolsPolicy (
  serviceNodeId int(10) unsigned NOT NULL,
  mode varchar(16) NOT NULL DEFAULT 'mixed',
  PRIMARY KEY (serviceNodeId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8;
INSERT INTO IisAppPoolsPolicy VALUES (1, 'dedicated');
CREATE TABLE MailServerProperties (
  serviceNodeId int(10) unsigned NOT NULL,
  name varchar(245) NOT NULL,
  value text
) ENGINE=InnoDB DEFAULT CHARSET=utf8;
INSERT INTO MailServerProperties VALUES (1, 'signature', 'stale'), (1, 'relay', 'open');
)sql");

    UpdateDatabaseOver_11_1_0();
    EXPECT_EQ(errors(), std::vector<std::wstring>{});
    // The same pools and links as from a database without these tables.
    EXPECT_EQ(rows("select * from IisAppPoolsPolicy"), (std::vector<Row>{{"1", "shared"}}));
    expectTheConvertedPools();
    EXPECT_EQ(rows("select d.poolId, d.domainId from IisAppPoolDomains d left join IisAppPools p "
                   "on p.id = d.poolId where p.id is null"),
              std::vector<Row>{});
    EXPECT_EQ(rows("select domainId from IisAppPoolDomains group by domainId having count(*) > 1"),
              std::vector<Row>{});
    EXPECT_EQ(rows("select name, value from MailServerProperties where name in ('signature', "
                   "'relay') order by name"),
              (std::vector<Row>{{"relay", "closed"}}));
}

// Without the definition of MailServerProperties block 2 fails, block 3 fails at its first
// DELETE before misc is touched, and the other blocks run.
TEST_F(Step11_1_0Test, FailedBlocksAreLoggedAndTheOthersRun) {
    const std::string file = productRoot() + "/admin/db/kdxdb_11_1_0.xml";
    std::stringstream schema;
    schema << std::ifstream(file).rdbuf();
    std::string text = schema.str();
    const size_t from = text.find(" <table name=\"MailServerProperties\">");
    text.erase(from, text.find(" <table", from + 1) - from);
    std::ofstream(file, std::ios::binary) << text;

    UpdateDatabaseOver_11_1_0();
    const auto logged = errors();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].find(L"Table `MailServerProperties` hasn't known schema"),
              std::wstring::npos);
    EXPECT_NE(logged[0].find(L"at Create table MailServerProperties(UpdateDatabaseOver_11_1_0 "
                             L"line "),
              std::wstring::npos)
        << logged[0];
    EXPECT_NE(logged[1].find(L"at Move mail server properties from misc to "
                             L"MailServerProperties table(UpdateDatabaseOver_11_1_0 line "),
              std::wstring::npos)
        << logged[1];
    EXPECT_EQ(admin().value("select count(*) from misc where param in ('spf_enabled', "
                            "'spf_rules', 'spf_rule', 'spf_exp', 'rbl_server', 'relay', "
                            "'ml_size')"),
              "7");
    EXPECT_EQ(rows("select identity from IisAppPools order by id").size(), 3u);
    EXPECT_EQ(rows("select value from PhpSettingsParameters where id = 1 and name = "
                   "'open_basedir'"),
              (std::vector<Row>{{"{DOCROOT}\\;{TMP}\\"}}));
}

} // namespace
} // namespace tovix::test
