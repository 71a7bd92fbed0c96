// The upgrader run as a process through the 11.1 steps on the panel database.
#include "emoji_settings.h"
#include "steps_11_1_fixture.h"

#include "tests/support/program_run.h"

#include <gtest/gtest.h>

namespace tovix::test {
namespace {

class UpgradeTo11_1_18 : public Steps11_1Test {
protected:
    // Before each test this builds on the 11.1 fixture: it creates admin/logs under the product
    // root, prepares the database for 11.1.0, adds the domain buttons and stores the two
    // emoji-bearing settings.
    void SetUp() override {
        Steps11_1Test::SetUp();
        std::filesystem::create_directories(productRoot() + "/admin/logs");
        prepareFor11_1_0();
        addDomainButtons();
        admin().execute(kEmojiSetting);
        admin().execute(kEmojiSpfExplanation);
    }
};

TEST_F(UpgradeTo11_1_18, ConvertsEverySettingAndKeepsEveryHostileValue) {
    // The upgrader runs as a separate process from 10.9 to 11.1.18; on a non-zero exit code its
    // output is printed and the test stops.
    const ProgramRun run =
        runProgram(SCHEMALIFT_PATH, {"--upgrade", "--from-version=10.9", "--to-version=11.1.18"});
    ASSERT_EQ(run.exitCode, 0) << run.output;

    // Node 2's NULL description stays NULL, and node 3's quotes, markup and emoji arrive byte for
    // byte.
    EXPECT_EQ(rows("select * from ServiceNodes order by id"),
              (std::vector<Row>{{"1", "local", "Management node"},
                                {"2", "local", std::nullopt},
                                {"3", "192.0.2.20", "Mail 'relay' <2> & \xF0\x9F\x8E\x89"}}));
    // The mail settings went from misc through MailServerProperties to the node configuration,
    // which 11.1.13 created anew: it holds them and the SNI setting (off) alone.
    EXPECT_EQ(rows("select * from ServiceNodeConfiguration order by serviceNodeId, section, name"),
              (std::vector<Row>{
                  {"1", "mailServer", "ml_size", ""},
                  {"1", "mailServer", "rbl_server", "zen.example.org'; DROP TABLE misc; --"},
                  {"1", "mailServer", "relay", "closed"},
                  {"1", "mailServer", "spf_enabled", "true"},
                  {"1", "mailServer", "spf_exp",
                   "Rejected \xF0\x9F\x9A\xAB by \"SPF\": <%{i}> & \\ back\nslash"},
                  {"1", "mailServer", "spf_rule", ""},
                  {"1", "mailServer", "spf_rules", "include:_spf.example.com"},
                  {"1", "webServer", "sniDisabled", "true"},
              }));
    // Neither intermediate property table remains once the settings have reached the node
    // configuration.
    EXPECT_FALSE(tableExists("MailServerProperties"));
    EXPECT_FALSE(tableExists("ServiceNodeProperties"));
    // The SQL literal 'quote''s' names the param quote's; every hostile misc value, including the
    // empty string and NULL, must come through the whole upgrade unchanged.
    EXPECT_EQ(rows("select param, val from misc where param in ('quote''s', 'backslash', "
                   "'multiline', 'markup', 'non_ascii', 'symbols', 'emoji', 'empty_value', "
                   "'null_value') "
                   "order by param"),
              (std::vector<Row>{{"backslash", "C:\\Tovix\\admin\\"},
                                {"emoji", "party \xF0\x9F\x8E\x89 time \xF0\x9F\x98\x80"},
                                {"empty_value", ""},
                                {"markup", "<b>bold</b> & <i>italic</i>"},
                                {"multiline", "line one\nline two\r\n\tindented"},
                                {"non_ascii", "Gr\xC3\xBC\xC3\x9F"
                                              "e, \xD0\x9F\xD1\x80\xD0\xB8"
                                              "\xD0\xB2\xD0\xB5\xD1\x82, \xE6\x97\xA5\xE6\x9C\xAC"
                                              "\xE8\xAA\x9E"},
                                {"null_value", std::nullopt},
                                {"quote's", "it's a \"test\""},
                                {"symbols", "tick ✓ \\ «€ 5» 'it’s' <日本> & ✗"}}));
    // Each shared SSL link is read through its SharedSslDomains row, so the client, domain and
    // location with quotes, markup, a backslash and Cyrillic text are checked together.
    EXPECT_EQ(rows("select s.clientId, s.domainId, l.dom_id, l.location from shared_ssl_links l "
                   "join SharedSslDomains s on s.id = l.sharedSslId order by l.id"),
              (std::vector<Row>{{"3", "2", "1", "/shop's <cart> & \\pay"},
                                {"0", "1", "3",
                                 "Stra\xC3\x9F"
                                 "e/\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2"
                                 "\xD0\xB5\xD1\x82"}}));
    // Each of the first three domains is bound to one pool, named by that pool's identity.
    EXPECT_EQ(rows("select p.identity, d.domainId from IisAppPoolDomains d join IisAppPools p on "
                   "p.id = d.poolId where d.domainId <= 3 order by d.domainId"),
              (std::vector<Row>{
                  {"IWAM_tovix(default)", "1"}, {"IWPD_2(mueller)", "2"}, {"IWPC_4(ivan)", "3"}}));
    // Button 3 now has level 4 and level_id 3, while button 4 keeps level 8 and level_id 99.
    EXPECT_EQ(rows("select id, level, level_id from custom_buttons where id in (3, 4) order by id"),
              (std::vector<Row>{{"3", "4", "3"}, {"4", "8", "99"}}));
    // The database user shop_user belongs to domain 1 on database server 1.
    EXPECT_EQ(rows("select login, dom_id, db_server_id from db_users where login = 'shop_user'"),
              (std::vector<Row>{{"shop_user", "1", "1"}}));
    // Quotes, backslashes, markup, newlines, tabs and emoji in users, clients, forwarding and DSN
    // rows must come through unaltered.
    EXPECT_EQ(rows("select login, password, contactName from smb_users"),
              (std::vector<Row>{{"web'master", "p\\w'd", "Zo\xC3\xAB <web> & \xF0\x9F\x98\x80"}}));
    EXPECT_EQ(rows("select pname, cname, address from clients where id = 2"),
              (std::vector<Row>{{"O'Brien \"Res\"", "Back\\slash Ltd", "Line 1\nLine 2\tTab"}}));
    EXPECT_EQ(rows("select redirect from forwarding"),
              (std::vector<Row>{{"http://example.com/?a=1&b='2'\n"}}));
    // The DSN row's last column must still be NULL after the upgrade.
    EXPECT_EQ(rows("select * from dsn"),
              (std::vector<Row>{{"1", "1", "shop", "MySQL ODBC 5.1 Driver",
                                 "Server=localhost;Pwd=a'b\\c;", std::nullopt}}));
}

} // namespace
} // namespace tovix::test
