#include "informer/file_masking.h"
#include "informer/sql_dump_masking.h"
#include "platform/path_map.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using informer::isSecretColumn;

std::string maskDump(const std::string& dump) {
    informer::SqlDumpMasker masker;
    std::string result;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);)
        result += std::string(masker.maskLine(line)) + "\n";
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
('b@example.test', 
'******', NULL);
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

} // namespace
