#include "informer/file_masking.h"
#include "platform/path_map.h"
#include "platform/text.h"
#include "runtime/secrets/sql_dump_masking.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using secrets::isSecretColumn;

struct LineCase {
    const char* input;
    const char* output;
};

std::string maskDump(const std::string& dump, const secrets::TableColumns* schema = nullptr) {
    secrets::SqlDumpMasker masker(schema);
    std::string result;
    const auto takeReady = [&] {
        for (std::string line; masker.nextLine(line);)
            result += line + "\n";
    };
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        masker.addLine(line);
        takeReady();
    }
    masker.finish();
    takeReady();
    return result;
}

// The panel's accounts table as its backup writes it: one INSERT line of many rows; strings
// with escaped quotes, commas, parentheses and semicolons; NULL; a hexadecimal hash.
const std::string kAccountsTable = R"(-- Dump of kdx
DROP TABLE IF EXISTS `accounts`;
/*!40101 SET character_set_client = utf8 */;
CREATE TABLE `accounts` (
  `id` int(10) unsigned NOT NULL AUTO_INCREMENT,
  `type` varchar(32) NOT NULL DEFAULT 'plain',
  `password` text DEFAULT NULL,
  `note` varchar(255) DEFAULT 'a, (b); c',
  `pwd_hash` varbinary(32) DEFAULT NULL,
  PRIMARY KEY (`id`),
  KEY `type` (`type`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8;
LOCK TABLES `accounts` WRITE;
)";
const std::string kAccountsRows =
    R"(INSERT INTO `accounts` VALUES (1,'plain','S3 cr\'3t,(x);','it\'s (1, 2); ok',0x5EC3),)"
    R"((2,'crypt',NULL,'n',NULL),(3,'plain','',"q\"",_binary 'H');)";
const std::string kAccountsRowsMasked =
    R"(INSERT INTO `accounts` VALUES (1,'plain','******','it\'s (1, 2); ok','******'),)"
    R"((2,'crypt',NULL,'n',NULL),(3,'plain','******',"q\"",'******');)";
const std::string kOtherTable = R"(
UNLOCK TABLES;
CREATE TABLE `domains` (`id` int, `name` varchar(64));
INSERT INTO `domains` VALUES (1,'S3cr3t.example');
)";
const std::string kPanelDump = kAccountsTable + kAccountsRows + kOtherTable;
const std::string kPanelDumpMasked = kAccountsTable + kAccountsRowsMasked + kOtherTable;

// A webmail's users table as another export tool writes it: the column list in the INSERT,
// one row a line, a value going on over two lines, doubled quotes.
const char* const kWebmailDump = R"(CREATE TABLE IF NOT EXISTS horde.horde_users (
  user_uid VARCHAR(255) NOT NULL, user_pass VARCHAR(255) NOT NULL,
  user_soft_expiration_date INT, PRIMARY KEY (user_uid));
INSERT INTO horde_users (user_uid, user_pass, user_soft_expiration_date) VALUES
('a@example.test', 'S3cr3t''s', 0),
('b@example.test', 'S3cr3t
continued', NULL);
SELECT 1;
INSERT INTO horde_users VALUES ('c@example.test', 'S3cr3t', 0);
)";

const char* const kWebmailDumpMasked = R"(CREATE TABLE IF NOT EXISTS horde.horde_users (
  user_uid VARCHAR(255) NOT NULL, user_pass VARCHAR(255) NOT NULL,
  user_soft_expiration_date INT, PRIMARY KEY (user_uid));
INSERT INTO horde_users (user_uid, user_pass, user_soft_expiration_date) VALUES
('a@example.test', '******', 0),
('b@example.test', '******', NULL);
SELECT 1;
INSERT INTO horde_users VALUES ('c@example.test', '******', 0);
)";

TEST(SqlDump, SecretColumnsAreMaskedInTheRowsThatFollowTheirDefinition) {
    EXPECT_EQ(maskDump(kPanelDump), kPanelDumpMasked);
    EXPECT_EQ(maskDump(kWebmailDump), kWebmailDumpMasked);
}

TEST(SqlDump, WhatIsNotARowOfASecretColumnIsLeftAlone) {
    const char* const unchanged[] = {
        // A table whose new definition holds no secret.
        "CREATE TABLE t (password int);\nDROP TABLE t;\nCREATE TABLE t (id int);\n"
        "INSERT INTO t VALUES (1);\n",
        // Rows of a table that was never defined, rows from a query.
        "INSERT INTO unknown VALUES (1,'x');\n",
        "CREATE TABLE t (id int, secret text);\nINSERT INTO t SELECT id, 'x' FROM u;\n"
        "insert into log values ('S3cr3t');\n",
        // Text that merely starts like a statement.
        "created 3 files\ninsertion done\nreplace all\n",
    };
    for (const char* dump : unchanged)
        EXPECT_EQ(maskDump(dump), dump);
}

TEST(SqlDump, SecretColumnNames) {
    for (const char* name : {"password", "user_pass", "Passwd", "pwd_hash", "api_token",
                             "client_secret", "sslKey", "private_key", "salt", "dkim_key"})
        EXPECT_TRUE(isSecretColumn(name)) << name;
    for (const char* name : {"id", "passive", "keyword", "monkey", "type", "user_uid", "Keyboard"})
        EXPECT_FALSE(isSecretColumn(name)) << name;
}

TEST(SqlDump, ACopiedDumpFileIsMaskedInPlace) {
    tovix::test::ScopedTempDir dir;
    const std::string path = dir.file("Tovix_db-kdx-2026.sql");
    std::ofstream(path, std::ios::binary) << kPanelDump;
    const auto expressions = informer::compilePasswordExpressions();
    EXPECT_EQ(informer::maskFile(platform::nativeToWindowsPath(path), expressions).outcome,
              informer::MaskOutcome::Masked);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("S3 cr"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("(1,'plain','******','it\\'s (1, 2); ok','******')"),
              std::string::npos)
        << text.str();
}

// Settings kept as name/value rows, as the dump tool writes them: quotes and backslashes
// escaped with a backslash, a value that names a keyword without being a secret, NULL.
const char* const kSettingsTable = R"(CREATE TABLE `ServiceNodeConfiguration` (
  `serviceNodeId` int(10) unsigned NOT NULL,
  `section` varchar(255) NOT NULL,
  `name` varchar(255) NOT NULL,
  `value` text,
  UNIQUE KEY `serviceNodeId` (`serviceNodeId`,`section`,`name`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8;
)";
// {row as written, row masked}
const std::pair<const char*, const char*> kSettingRows[] = {
    {R"((1,'ZUQ','zuq-api-url','https://zuq.example/api?a=1&b=\'x\''))",
     R"((1,'ZUQ','zuq-api-url','https://zuq.example/api?a=1&b=\'x\''))"},
    {R"((1,'ZUQ','zuq-api-login','O\'Brien \"admin\"'))",
     R"((1,'ZUQ','zuq-api-login','O\'Brien \"admin\"'))"},
    {R"((1,'ZUQ','zuq-api-password','S3cr\'t\\\\(1),;'))",
     R"((1,'ZUQ','zuq-api-password','******'))"},
    {R"((1,'ZUQ','zuq-api-port','8443'))", R"((1,'ZUQ','zuq-api-port','8443'))"},
    // A section named like a secret: only the name column counts.
    {R"((1,'token','lifetime','3600'))", R"((1,'token','lifetime','3600'))"},
    {R"((1,'Mail','smtp_pass','S3cr3t'))", R"((1,'Mail','smtp_pass','******'))"},
    {R"((1,'Panel','System User Password','S3 cr3t'))",
     R"((1,'Panel','System User Password','******'))"},
    {R"((1,'Panel','api_key',NULL))", R"((1,'Panel','api_key',NULL))"},
    {R"((1,'Panel','motd','Change your password: C:\\Tovix\\pass.txt'))",
     R"((1,'Panel','motd','Change your password: C:\\Tovix\\pass.txt'))"},
};

// The rows as one extended INSERT, or one INSERT each; with or without a column list.
std::string settingInserts(bool masked, bool extended, const std::string& columnList = "") {
    std::string text;
    const std::string head = "INSERT INTO `ServiceNodeConfiguration`" + columnList + " VALUES ";
    for (std::size_t i = 0; i < std::size(kSettingRows); ++i) {
        const char* row = masked ? kSettingRows[i].second : kSettingRows[i].first;
        if (!extended)
            text += head + row + ";\n";
        else
            text += (i == 0 ? head : std::string(",")) + row;
    }
    return extended ? text + ";\n" : text;
}

TEST(SqlDump, TheValueOfASettingThatNamesASecretIsMasked) {
    secrets::TableColumns schema;
    schema["servicenodeconfiguration"] = {"serviceNodeId", "section", "name", "value"};
    for (const bool extended : {true, false}) {
        // The columns from the table's definition, the INSERT's column list, the schema files.
        EXPECT_EQ(maskDump(kSettingsTable + settingInserts(false, extended)),
                  kSettingsTable + settingInserts(true, extended))
            << extended;
        const std::string columns = " (`serviceNodeId`, `section`, `name`, `value`)";
        EXPECT_EQ(maskDump(settingInserts(false, extended, columns)),
                  settingInserts(true, extended, columns));
        EXPECT_EQ(maskDump(settingInserts(false, extended), &schema),
                  settingInserts(true, extended));
    }
}

TEST(SqlDump, WithoutColumnsTheFirstTextAfterASecretNameIsMasked) {
    const LineCase cases[] = {
        {"INSERT INTO `cl_param` VALUES (1,'zuq-api-password',1,'S3cr\\'3t'),(2,'locale',1,'x');",
         "INSERT INTO `cl_param` VALUES (1,'zuq-api-password',1,'******'),(2,'locale',1,'x');"},
        {"INSERT INTO t VALUES ('smtp_pass', NULL, 7, \"S3cr3t\", 'kept')",
         "INSERT INTO t VALUES ('smtp_pass', NULL, 7, '******', 'kept')"},
        // A sentence that mentions a password is no name; nor is a text with other signs.
        {"INSERT INTO t VALUES ('Change your password every 90 days','kept')",
         "INSERT INTO t VALUES ('Change your password every 90 days','kept')"},
        {"INSERT INTO t VALUES ('https://x.example/token','kept')",
         "INSERT INTO t VALUES ('https://x.example/token','kept')"},
        // The columns are known: only the pair counts.
        {"INSERT INTO t (id, note, other) VALUES (1,'api_key','kept')",
         "INSERT INTO t (id, note, other) VALUES (1,'api_key','kept')"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maskDump(std::string(c.input) + "\n"), std::string(c.output) + "\n");
}

// A secret value is masked whatever form the dump writes it in, a name read whatever form it is
// written in; what is not masked keeps every byte, the blanks around a value included.
TEST(SqlDump, EveryFormOfAValueCountsAndEveryByteNotMaskedIsKept) {
    const LineCase cases[] = {
        // Columns unknown: a category that looks like a secret's name before the name.
        {"INSERT INTO t VALUES ('password_policy','smtp_password','S3cret');",
         "INSERT INTO t VALUES ('password_policy','******','******');"},
        {"INSERT INTO t VALUES ('smtp_pass',_binary 'S3cret'),('smtp_pass', 0x533363726574 ),"
         "('api_key',X'5333'),(_binary 'smtp_pass',N'S3'),(0x736d74705f70617373,'S3cret');",
         "INSERT INTO t VALUES ('smtp_pass','******'),('smtp_pass', '******' ),"
         "('api_key','******'),(_binary 'smtp_pass','******'),(0x736d74705f70617373,'******');"},
        // Columns known: the name in any form, the value in any form.
        {"INSERT INTO t (name, value) VALUES (0x736d74705f70617373,_binary 'S3'),"
         "(_utf8mb4'api_key',  X'5333'\t),('locale',0x656e)",
         "INSERT INTO t (name, value) VALUES (0x736d74705f70617373,'******'),"
         "(_utf8mb4'api_key',  '******'\t),('locale',0x656e)"},
        {"INSERT INTO t (id, password) VALUES (1, NULL  ),(2,\tnull\t),(3,  'x'  ),(4,0x00)",
         "INSERT INTO t (id, password) VALUES (1, NULL  ),(2,\tnull\t),(3,  '******'  ),"
         "(4,'******')"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maskDump(std::string(c.input) + "\n"), std::string(c.output) + "\n");
}

// A masked value whose quote never closes ends with its line: the lines after it are kept.
// One that goes on over lines and ends is masked whole, its lines joined.
TEST(SqlDump, AMaskedValueThatNeverEndsTakesNothingAfterItsLine) {
    EXPECT_EQ(maskDump("INSERT INTO t (id, password) VALUES (1,'S3cret\nline two\n"
                       "INSERT INTO t (id, password) VALUES (2,'S3');\nlast line\n"),
              "INSERT INTO t (id, password) VALUES (1,'******'\nline two\n"
              "INSERT INTO t (id, password) VALUES (2,'******');\nlast line\n");
    std::string longDump = "INSERT INTO t (id, password) VALUES (1,'S3cret\n";
    for (int i = 0; i < 20000; ++i)
        longDump += "a line of the rest of the file, which is not a statement\n";
    const std::string masked = maskDump(longDump);
    EXPECT_EQ(masked.size(), longDump.size() - 6 + 8 - 1);
    EXPECT_EQ(masked.find("S3cret"), std::string::npos);
    EXPECT_EQ(maskDump("INSERT INTO t (id, password) VALUES (1,'S3\ncr\n\n3t', 2);\n"),
              "INSERT INTO t (id, password) VALUES (1,'******', 2);\n");
}

// The text masked as a file of its own, written in UTF-8 or in UTF-16LE with its byte-order
// mark; the result as UTF-8.
std::string maskAsFile(const std::string& text, bool utf16,
                       const secrets::TableColumns* schema = nullptr) {
    tovix::test::ScopedTempDir dir;
    const std::string path = dir.file("collected.txt");
    std::ofstream(path, std::ios::binary)
        << (utf16 ? "\xFF\xFE" + platform::wideToUtf16leBytes(platform::utf8ToWide(text)) : text);
    static const auto expressions = informer::compilePasswordExpressions();
    EXPECT_EQ(informer::maskFile(platform::nativeToWindowsPath(path), expressions, schema).outcome,
              informer::MaskOutcome::Masked);
    std::ifstream in(path, std::ios::binary);
    std::stringstream masked;
    masked << in.rdbuf();
    if (!utf16)
        return masked.str();
    EXPECT_EQ(masked.str().substr(0, 2), "\xFF\xFE");
    return platform::wideToUtf8(platform::utf16leBytesToWide(masked.str().substr(2)));
}

// One line of the query utility's output, and what masking makes of it (null: kept).
struct QueryLine {
    const char* printed;
    const char* masked = nullptr;
};
using QueryRow = std::vector<QueryLine>;

// The output of two settings tables; a value going on over two lines.
const std::vector<std::vector<QueryRow>> kQueryOutputs = {
    {
        {{"cl_id: 1"}, {"param: zuq-api-password"}, {"  val: S3cr3t", "  val: ******"}},
        {{"cl_id: 1"}, {"param: zuq-api-url"}, {"  val: https://zuq.example/api"}},
    },
    {
        {{"serviceNodeId: 1"},
         {"      section: ZUQ"},
         {"         name: zuq-api-login"},
         {"        value: admin"}},
        {{"serviceNodeId: 1"},
         {"      section: Mail"},
         {"         name: smtp_pass"},
         {"        value: S3 cr3t: x", "        value: ******"},
         {"S3cr3t continued", "******"}},
        {{"serviceNodeId: 2"},
         {"      section: Panel"},
         {"         name: motd"},
         {"        value: Change your password"}},
    },
};

std::string queryOutput(const std::vector<QueryRow>& rows, bool masked) {
    std::string text;
    int number = 0;
    for (const auto& row : rows) {
        text += "*************************** " + std::to_string(++number) +
                ". row ***************************\n";
        for (const auto& line : row)
            text +=
                std::string(masked && line.masked != nullptr ? line.masked : line.printed) + "\n";
    }
    return text;
}

TEST(SqlDump, QueryOutputsAndDumpsAreMaskedTheSameInEveryEncoding) {
    for (const bool utf16 : {false, true}) {
        for (const auto& rows : kQueryOutputs)
            EXPECT_EQ(maskAsFile(queryOutput(rows, false), utf16), queryOutput(rows, true))
                << utf16;
        // A dump with its table's definition, and the same rows without it.
        secrets::TableColumns schema;
        schema["servicenodeconfiguration"] = {"serviceNodeId", "section", "name", "value"};
        const std::string withDefinition =
            maskAsFile(kSettingsTable + settingInserts(false, true), utf16);
        const std::string dataOnly = maskAsFile(settingInserts(false, false), utf16, &schema);
        EXPECT_EQ(withDefinition, maskAsFile(kSettingsTable + settingInserts(false, true), false));
        EXPECT_EQ(dataOnly, maskAsFile(settingInserts(false, false), false, &schema));
        for (const std::string& text : {withDefinition, dataOnly}) {
            EXPECT_EQ(text.find("S3"), std::string::npos) << text;
            for (const char* kept : {R"('https://zuq.example/api?a=1&b=\'x\'')",
                                     R"('O\'Brien \"admin\"')", "'8443'", "'api_key',NULL"})
                EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
        }
    }
}

// Every statement that writes a secret, alone on its line or after another statement, a
// byte-order mark where two dumps were joined; the same statements writing values that are no
// secret, or that merely mention a password, keep every byte.
const LineCase kWritingStatements[] = {
    // UPDATE: the setting the WHERE names decides; a secret column is masked whatever it says.
    {"UPDATE misc SET val='S3cr3t' WHERE param='smtp_password';",
     "UPDATE misc SET val='******' WHERE param='smtp_password';"},
    {"UPDATE misc SET val='Change your password' WHERE param='motd';",
     "UPDATE misc SET val='Change your password' WHERE param='motd';"},
    {"update `kdx`.`misc` set `val` = _binary 'S3' , note=\"x\" where `param` IN ('x',"
     "N'smtp_pass') LIMIT 1;",
     "update `kdx`.`misc` set `val` = '******' , note=\"x\" where `param` IN ('x',"
     "N'smtp_pass') LIMIT 1;"},
    {"UPDATE LOW_PRIORITY cl_param c SET c.val=CONCAT('S3','x'), c.param='smtp_pass' "
     "WHERE c.cl_id=1;",
     "UPDATE LOW_PRIORITY cl_param c SET c.val='******', c.param='smtp_pass' WHERE c.cl_id=1;"},
    {"UPDATE misc SET val = 'S3new' WHERE param LIKE 'smtp\\_pass' AND val <> 'S3old';",
     "UPDATE misc SET val = '******' WHERE param LIKE 'smtp\\_pass' AND val <> '******';"},
    {"UPDATE users SET password=X'5333', login='pass' WHERE id=3;",
     "UPDATE users SET password='******', login='pass' WHERE id=3;"},
    {"UPDATE users SET user_pass=NULL, api_token=DEFAULT WHERE id=3;",
     "UPDATE users SET user_pass=NULL, api_token=DEFAULT WHERE id=3;"},
    {"UPDATE misc SET data='S3' WHERE param='smtp_pass';",
     "UPDATE misc SET data='******' WHERE param='smtp_pass';"},
    // The SET and ON DUPLICATE KEY UPDATE forms of INSERT and REPLACE.
    {"INSERT INTO misc SET param='smtp_pass', val='S3';",
     "INSERT INTO misc SET param='smtp_pass', val='******';"},
    {"REPLACE misc SET param='locale', val='en-US';",
     "REPLACE misc SET param='locale', val='en-US';"},
    {"INSERT INTO misc (param, val) VALUES ('smtp_password','S3') ON DUPLICATE KEY UPDATE "
     "val='S3';",
     "INSERT INTO misc (param, val) VALUES ('smtp_password','******') ON DUPLICATE KEY UPDATE "
     "val='******';"},
    {"INSERT INTO misc (param, val) VALUES ('locale','en') ON DUPLICATE KEY UPDATE val='en';",
     "INSERT INTO misc (param, val) VALUES ('locale','en') ON DUPLICATE KEY UPDATE val='en';"},
    {"INSERT INTO misc VALUES ('smtp_pass','S3') AS new ON DUPLICATE KEY UPDATE val=new.val;",
     "INSERT INTO misc VALUES ('smtp_pass','******') AS new ON DUPLICATE KEY UPDATE val=new.val;"},
    {"INSERT INTO users (id, api_token) VALUES (1, NULL) on duplicate key update "
     "api_token = 0x5333, id = 2;",
     "INSERT INTO users (id, api_token) VALUES (1, NULL) on duplicate key update "
     "api_token = '******', id = 2;"},
    // A statement after another one on its line, after a byte-order mark.
    {"LOCK TABLES `misc` WRITE; INSERT INTO `misc` VALUES ('smtp_pass','S3');",
     "LOCK TABLES `misc` WRITE; INSERT INTO `misc` VALUES ('smtp_pass','******');"},
    {"/*!40000 ALTER TABLE `misc` DISABLE KEYS */;INSERT INTO misc (param,val) VALUES "
     "('smtp_pass','S3');UPDATE misc SET val='S3' WHERE param='smtp_pass';",
     "/*!40000 ALTER TABLE `misc` DISABLE KEYS */;INSERT INTO misc (param,val) VALUES "
     "('smtp_pass','******');UPDATE misc SET val='******' WHERE param='smtp_pass';"},
    {"\xEF\xBB\xBFINSERT INTO users (id, password) VALUES (1,'S3');",
     "\xEF\xBB\xBFINSERT INTO users (id, password) VALUES (1,'******');"},
    {"UNLOCK TABLES;\xEF\xBB\xBF/* joined */ UPDATE misc SET val='S3' WHERE param='smtp_pass';",
     "UNLOCK TABLES;\xEF\xBB\xBF/* joined */ UPDATE misc SET val='******' WHERE "
     "param='smtp_pass';"},
    // Over lines: a value's line end is lost with it, the others are kept.
    {"UPDATE misc\nSET val='S3\ncr3t',\n  note='x'\nWHERE param='smtp_pass';",
     "UPDATE misc\nSET val='******',\n  note='x'\nWHERE param='smtp_pass';"},
    {"INSERT INTO misc (param, val) VALUES ('smtp_pass', 'S3')\nON DUPLICATE KEY UPDATE\n"
     "val = 'S3';",
     "INSERT INTO misc (param, val) VALUES ('smtp_pass', '******')\nON DUPLICATE KEY UPDATE\n"
     "val = '******';"},
    // A procedure's body is read.
    {"CREATE PROCEDURE p()\nBEGIN\n  UPDATE misc SET val='S3' WHERE param='smtp_pass';\nEND",
     "CREATE PROCEDURE p()\nBEGIN\n  UPDATE misc SET val='******' WHERE param='smtp_pass';\nEND"},
    // The input's end ends a statement.
    {"update misc set val='S3' where param='smtp_pass'",
     "update misc set val='******' where param='smtp_pass'"},
    // What is no statement that writes, or writes no secret, stays.
    {"Update complete.\nINSERT INTO users (id, password) VALUES (1,'S3');",
     "Update complete.\nINSERT INTO users (id, password) VALUES (1,'******');"},
    {"Update misc\nnow; INSERT INTO users (id, password) VALUES (1,'S3');",
     "Update misc\nnow; INSERT INTO users (id, password) VALUES (1,'******');"},
    {"SET @a='x; UPDATE misc SET val=1 WHERE param=2'; -- x; INSERT INTO t VALUES ('api_key','y')",
     "SET @a='x; UPDATE misc SET val=1 WHERE param=2'; -- x; INSERT INTO t VALUES ('api_key','y')"},
    {"x(); update($a); $b = 'on duplicate key update api_key=1';",
     "x(); update($a); $b = 'on duplicate key update api_key=1';"},
};

TEST(SqlDump, EveryStatementThatWritesASecretHasItMasked) {
    for (const auto& c : kWritingStatements) {
        const std::string input = std::string(c.input) + "\n";
        const std::string output = std::string(c.output) + "\n";
        EXPECT_EQ(maskDump(input), output) << c.input;
        for (const bool utf16 : {false, true})
            EXPECT_EQ(maskAsFile(input, utf16), output) << c.input << "\nUTF-16: " << utf16;
    }
}

TEST(SqlDump, SettingColumns) {
    const struct {
        std::vector<std::string> columns;
        std::size_t name;
        std::size_t value;
    } cases[] = {
        {{"serviceNodeId", "section", "name", "value"}, 2, 3},
        {{"cl_id", "param", "val"}, 1, 2},
        {{"id", "parameter", "value"}, 1, 2},
        {{"id", "limit_name", "value"}, 1, 2},
        {{"tmpl_id", "element", "value"}, 1, 2},
        {{"id", "value", "name"}, secrets::kNoColumn, secrets::kNoColumn},
        {{"id", "hostname", "displayVal", "val"}, secrets::kNoColumn, secrets::kNoColumn},
        {{"id", "login", "password"}, secrets::kNoColumn, secrets::kNoColumn},
    };
    for (const auto& c : cases) {
        const auto found = secrets::findSettingColumns(c.columns);
        EXPECT_EQ(found.name, c.name) << c.columns[1];
        EXPECT_EQ(found.value, c.value) << c.columns[1];
    }
    for (const char* name : {"zuq-api-password", "smtp_pass", "api_key", "System User Password",
                             "SMTP password", "dkimKey"})
        EXPECT_TRUE(secrets::isSecretSettingName(name)) << name;
    for (const char* name : {"locale", "reset your password now please", "password reminder",
                             "a/password", "passive_mode", ""})
        EXPECT_FALSE(secrets::isSecretSettingName(name)) << name;
}

} // namespace
