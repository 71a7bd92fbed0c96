#include "platform/text.h"
#include "runtime/secrets/connection_string.h"
#include "runtime/secrets/logged_statement.h"
#include "runtime/secrets/statement_masking.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct Case {
    const wchar_t* statement;
    const wchar_t* masked;
};

void expectMasked(const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c)
        EXPECT_EQ(secrets::maskStatement(std::wstring_view(c->statement)), c->masked) << c - begin;
}

TEST(StatementMasking, PasswordLiteralsAndPrivateKeys) {
    const Case cases[] = {
        {L"select 1", L"select 1"},
        {L"SET PASSWORD FOR 'a'@'%' = PASSWORD('it\\'s'), x='y'",
         L"SET PASSWORD FOR 'a'@'%' = PASSWORD('*'), x='y'"},
        // An empty password does not swallow the text after it.
        {L"SET PASSWORD FOR 'a'@'%' = PASSWORD(''), x='y'",
         L"SET PASSWORD FOR 'a'@'%' = PASSWORD('*'), x='y'"},
        {L"SET PASSWORD = password( 'a''b\\\\' )", L"SET PASSWORD = password( '*' )"},
        {L"GRANT ALL PRIVILEGES ON *.* TO 'u'@'h' IDENTIFIED BY 'p\\'w' WITH GRANT OPTION",
         L"GRANT ALL PRIVILEGES ON *.* TO 'u'@'h' IDENTIFIED BY '*' WITH GRANT OPTION"},
        {L"create user u identified\n by \"pw\"", L"create user u identified\n by '*'"},
        {L"CREATE USER u IDENTIFIED BY PASSWORD '*ABC'",
         L"CREATE USER u IDENTIFIED BY PASSWORD '*'"},
        {L"GRANT x TO a IDENTIFIED BY 'one'; GRANT y TO b IDENTIFIED BY 'two'",
         L"GRANT x TO a IDENTIFIED BY '*'; GRANT y TO b IDENTIFIED BY '*'"},
        {L"PASSWORD('unterminated", L"PASSWORD('*'"},
        // Words that only contain the keyword are left alone.
        {L"select old_password_hint('x'), MYPASSWORD('y')",
         L"select old_password_hint('x'), MYPASSWORD('y')"},
        {L"select * from t where note = 'IDENTIFIED'",
         L"select * from t where note = 'IDENTIFIED'"},
        // Private keys in any column, with escaped line ends; a public key stays readable.
        {L"INSERT INTO certificates(csr, pem,cert) VALUES('', '-----BEGIN RSA PRIVATE "
         L"KEY-----\\nMIIC\\n-----END RSA PRIVATE KEY-----\\n','-----BEGIN RSA PUBLIC "
         L"KEY-----\\nMIGJ\\n-----END RSA PUBLIC KEY-----')",
         L"INSERT INTO certificates(csr, pem,cert) VALUES('', '*','-----BEGIN RSA PUBLIC "
         L"KEY-----\\nMIGJ\\n-----END RSA PUBLIC KEY-----')"},
        {L"select \"-----BEGIN PRIVATE KEY-----\nAB", L"select '*'"},
    };
    expectMasked(std::begin(cases), std::end(cases));
}

TEST(StatementMasking, RowsOfSecretColumnsAndSettings) {
    const Case cases[] = {
        // Columns named for a secret, one row or several, any quoting.
        {L"INSERT INTO `accounts` (`password`) VALUES ('x\\'), (\\'injected')",
         L"INSERT INTO `accounts` (`password`) VALUES ('*')"},
        {L"insert ignore into accounts(id, type, password) values (7, 'plain', 'a''b'), "
         L"( 8 , 'crypt' , \"c,d\" )",
         L"insert ignore into accounts(id, type, password) values (7, 'plain', '*'), "
         L"( 8 , 'crypt' , '*' )"},
        {L"INSERT INTO SECRET_KEYS (`KEY`) VALUES ('k')",
         L"INSERT INTO SECRET_KEYS (`KEY`) VALUES ('*')"},
        {L"INSERT INTO clients (login, user_PWD) VALUES ('\u00e9lan', 'pw')",
         L"INSERT INTO clients (login, user_PWD) VALUES ('\u00e9lan', '*')"},
        {L"INSERT INTO accounts (type, password) VALUES ('plain', CONCAT('a', 'b'))",
         L"INSERT INTO accounts (type, password) VALUES ('plain', '*')"},
        {L"INSERT INTO accounts (password) VALUES ('unterminated",
         L"INSERT INTO accounts (password) VALUES ('*'"},
        {L"INSERT INTO ApsTokens(id,token) VALUES (1,'t0k3n'),(2,NULL)",
         L"INSERT INTO ApsTokens(id,token) VALUES (1,'*'),(2,NULL)"},
        // The session tables, whose column names do not tell.
        {L"REPLACE INTO db.`sessions` (`sess_id`, `login`, `data`) VALUES ('s1', 'anna', 'd')",
         L"REPLACE INTO db.`sessions` (`sess_id`, `login`, `data`) VALUES ('*', 'anna', '*')"},
        // Settings rows: the value of a row whose name marks a secret, with and without a
        // column list; the other rows are kept.
        {L"INSERT INTO `misc`(`param`,`val`) VALUES ('api_key','K3y-1'),('theme','blue'),"
         L"('smtp_password','Smtp-2')",
         L"INSERT INTO `misc`(`param`,`val`) VALUES ('api_key','*'),('theme','blue'),"
         L"('smtp_password','*')"},
        {L"INSERT INTO misc VALUES ('System User Password','Sys-3'),('version','12.1')",
         L"INSERT INTO misc VALUES ('System User Password','*'),('version','12.1')"},
        {L"INSERT INTO ServiceNodeConfiguration(id,section,name,value) VALUES "
         L"(1,'mail','relay_pass','R3lay'),(2,'mail','host','mx')",
         L"INSERT INTO ServiceNodeConfiguration(id,section,name,value) VALUES "
         L"(1,'mail','relay_pass','*'),(2,'mail','host','mx')"},
        {L"INSERT INTO accounts SELECT * FROM old", L"INSERT INTO accounts SELECT * FROM old"},
    };
    expectMasked(std::begin(cases), std::end(cases));
}

TEST(StatementMasking, Assignments) {
    const Case cases[] = {
        {L"UPDATE misc SET val='Sm7p' WHERE param='smtp_password'",
         L"UPDATE misc SET val='*' WHERE param='smtp_password'"},
        {L"UPDATE misc SET val='\u65e5\u672c' WHERE param='p'",
         L"UPDATE misc SET val='\u65e5\u672c' WHERE param='p'"},
        {L"UPDATE user set Password=PASSWORD('secret') WHERE User='bob'",
         L"UPDATE user set Password='*' WHERE User='bob'"},
        {L"INSERT INTO cl_param SET cl_id=3, param='apiToken', val='T0k'",
         L"INSERT INTO cl_param SET cl_id=3, param='apiToken', val='*'"},
        {L"INSERT INTO misc(param,val) VALUES ('api_key','K1') ON DUPLICATE KEY UPDATE "
         L"val='K2'",
         L"INSERT INTO misc(param,val) VALUES ('api_key','*') ON DUPLICATE KEY UPDATE "
         L"val='*'"},
        {L"INSERT INTO sessions SET sess_id='abc', login='anna'",
         L"INSERT INTO sessions SET sess_id='*', login='anna'"},
        {L"UPDATE sessions SET data='d1' WHERE login='anna'",
         L"UPDATE sessions SET data='*' WHERE login='anna'"},
    };
    expectMasked(std::begin(cases), std::end(cases));
}

// A secret column or setting compared with a literal, in any statement, either side of the
// comparison and in either order; the literal is masked, whatever else is compared is kept.
TEST(StatementMasking, ComparisonsWithSecretColumnsAndSettings) {
    const Case cases[] = {
        {L"SELECT id FROM accounts WHERE password = 'Zq-1'",
         L"SELECT id FROM accounts WHERE password = '*'"},
        {L"SELECT val FROM misc WHERE param = 'smtp_password' AND val = 'Sm-2'",
         L"SELECT val FROM misc WHERE param = 'smtp_password' AND val = '*'"},
        {L"select val from misc where val = 'Ak-3' and param = 'api_key'",
         L"select val from misc where val = '*' and param = 'api_key'"},
        {L"DELETE FROM misc WHERE 'Ak-4' = val AND 'api_key' = param",
         L"DELETE FROM misc WHERE '*' = val AND 'api_key' = param"},
        {L"SELECT 1 FROM accounts WHERE 'Pw-5' <> `password` AND login = 'anna'",
         L"SELECT 1 FROM accounts WHERE '*' <> `password` AND login = 'anna'"},
        // Every literal form, lists, patterns, calls, joins, HAVING, a subquery.
        {L"SELECT * FROM accounts WHERE password IN ('a1', _utf8mb4'b2') OR password NOT LIKE "
         L"'c3%' OR password = PASSWORD('d4') OR password = 0x6535",
         L"SELECT * FROM accounts WHERE password IN ('*', '*') OR password NOT LIKE '*' OR "
         L"password = '*' OR password = '*'"},
        {L"SELECT c.id FROM clients c JOIN cl_param p ON p.cl_id = c.id AND p.param = 'apiToken' "
         L"AND p.val = 'Tk-6' ORDER BY c.id",
         L"SELECT c.id FROM clients c JOIN cl_param p ON p.cl_id = c.id AND p.param = 'apiToken' "
         L"AND p.val = '*' ORDER BY c.id"},
        {L"SELECT login FROM accounts GROUP BY login HAVING MAX(password) = 'Pw-7'",
         L"SELECT login FROM accounts GROUP BY login HAVING MAX(password) = '*'"},
        {L"INSERT INTO audit (login) SELECT login FROM accounts WHERE id IN (SELECT id FROM "
         L"accounts WHERE password = 'Pw-8')",
         L"INSERT INTO audit (login) SELECT login FROM accounts WHERE id IN (SELECT id FROM "
         L"accounts WHERE password = '*')"},
        {L"SELECT data FROM sessions WHERE sess_id = 's9'",
         L"SELECT data FROM sessions WHERE sess_id = '*'"},
        // Kept: settings that name no secret, a secret setting's name alone, NULL, columns.
        {L"SELECT * FROM misc WHERE param = 'theme' AND val = 'blue'",
         L"SELECT * FROM misc WHERE param = 'theme' AND val = 'blue'"},
        {L"SELECT val FROM misc WHERE param = 'smtp_password'",
         L"SELECT val FROM misc WHERE param = 'smtp_password'"},
        {L"SELECT id FROM accounts WHERE password IS NULL OR password = NULL OR a.password = "
         L"b.password",
         L"SELECT id FROM accounts WHERE password IS NULL OR password = NULL OR a.password = "
         L"b.password"},
        // A column of names whose name holds a keyword: the names it holds are no secret.
        {L"SHOW INDEXES FROM `domains` WHERE Key_name = 'cl_id' OR tokenName LIKE 'x%'",
         L"SHOW INDEXES FROM `domains` WHERE Key_name = 'cl_id' OR tokenName LIKE 'x%'"},
        // The account's password set as a literal.
        {L"SET PASSWORD FOR 'anna'@'%' = 'Sp-10', x = 'y'",
         L"SET PASSWORD FOR 'anna'@'%' = '*', x = 'y'"},
        {L"set password = \"Sp-11\"", L"set password = '*'"},
    };
    expectMasked(std::begin(cases), std::end(cases));
}

// Whether a shown statement held a secret is one answer, whichever rule found the secret: the
// database layer and informer mask the server's quoted values after each statement it accepts.
TEST(StatementMasking, TellsWhetherTheStatementHeldASecret) {
    const struct {
        std::string_view statement;
        bool held;
    } cases[] = {
        {"INSERT INTO accounts (password) VALUES ('a')", true},
        {"INSERT INTO misc VALUES ('api_key','a')", true},
        {"UPDATE misc SET val='a' WHERE param='smtp_pass'", true},
        {"SELECT id FROM accounts WHERE password = 'a'", true},
        {"DELETE FROM misc WHERE param = 'api_key' AND val = 'a'", true},
        {"SET PASSWORD FOR u = PASSWORD('a')", true},
        {"GRANT ALL ON *.* TO u IDENTIFIED BY 'a'", true},
        {"INSERT INTO dsn(c) VALUES ('DSN=x;PWD=a')", true},
        {"SELECT '-----BEGIN PRIVATE KEY-----\nAB'", true},
        {"SELECT id FROM accounts WHERE login = 'a'", false},
        {"SELECT val FROM misc WHERE param = 'smtp_password'", false},
        {"INSERT INTO misc VALUES ('theme','blue')", false},
        {"UPDATE accounts SET password = NULL WHERE id = 3", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(secrets::showStatement(c.statement).heldSecret, c.held) << c.statement;
        const std::wstring wide(c.statement.begin(), c.statement.end());
        EXPECT_EQ(secrets::showStatement(std::wstring_view(wide)).heldSecret, c.held)
            << c.statement;
    }
}

// Each case masked as the wide and the narrow statement; heldSecret says whether anything was.
void expectShown(const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c) {
        const std::wstring_view statement(c->statement);
        const auto shown = secrets::showStatement(statement);
        EXPECT_EQ(shown.text, c->masked) << c - begin;
        EXPECT_EQ(shown.heldSecret, statement != c->masked) << c - begin;
        const std::string narrow = platform::wideToUtf8(statement);
        EXPECT_EQ(secrets::showStatement(narrow).text, platform::wideToUtf8(c->masked))
            << c - begin;
    }
}

// A statement that names a secret column or a secret setting's name anywhere fails closed:
// whatever stands between a secret and its column, the literal is masked, and so is every
// literal the reader cannot place as harmless.
TEST(StatementMasking, FailsClosedWhereItCannotPlaceALiteral) {
    const Case cases[] = {
        // Brackets, subqueries and their ORDER BY and LIMIT end no clause.
        {L"SELECT val FROM misc WHERE param = 'smtp_password' AND id IN (SELECT id FROM misc "
         L"ORDER BY id) AND val = 'Sv-1'",
         L"SELECT val FROM misc WHERE param = 'smtp_password' AND id IN (SELECT id FROM misc "
         L"ORDER BY id) AND val = '*'"},
        {L"SELECT id FROM accounts WHERE id IN (SELECT id FROM t LIMIT 1) AND password = 'Pw-2'",
         L"SELECT id FROM accounts WHERE id IN (SELECT id FROM t LIMIT 1) AND password = '*'"},
        {L"UPDATE misc SET val = 'Uv-3' WHERE id IN (SELECT id FROM misc ORDER BY id) AND "
         L"param = 'smtp_password'",
         L"UPDATE misc SET val = '*' WHERE id IN (SELECT id FROM misc ORDER BY id) AND "
         L"param = 'smtp_password'"},
        {L"DELETE FROM accounts WHERE EXISTS (SELECT 1 FROM t LIMIT 1) AND password = 'Pw-4'",
         L"DELETE FROM accounts WHERE EXISTS (SELECT 1 FROM t LIMIT 1) AND password = '*'"},
        {L"SELECT id FROM accounts WHERE id = (SELECT id FROM t ORDER BY 1) AND password = 'Pw-5'",
         L"SELECT id FROM accounts WHERE id = (SELECT id FROM t ORDER BY 1) AND password = '*'"},
        {L"SELECT id FROM accounts WHERE login IN (SELECT GROUP_CONCAT(login ORDER BY id) FROM "
         L"t) AND password = 'Pw-6'",
         L"SELECT id FROM accounts WHERE login IN (SELECT GROUP_CONCAT(login ORDER BY id) FROM "
         L"t) AND password = '*'"},
        // Comparisons of every kind, either side.
        {L"SELECT id FROM accounts WHERE password BETWEEN 'Pw-7' AND 'Pw-8' OR password REGEXP "
         L"'^Pw-9' OR password NOT RLIKE 'Pw-10'",
         L"SELECT id FROM accounts WHERE password BETWEEN '*' AND '*' OR password REGEXP '*' OR "
         L"password NOT RLIKE '*'"},
        {L"SELECT id FROM accounts WHERE password = BINARY 'Pw-11' OR 'Pw-12' = LOWER(password) "
         L"OR MD5('Pw-13') = password",
         L"SELECT id FROM accounts WHERE password = '*' OR '*' = LOWER(password) OR '*' = "
         L"password"},
        {L"SELECT id FROM accounts WHERE (login, password) = ('anna', 'Pw-14') OR password = "
         L"('Pw-15')",
         L"SELECT id FROM accounts WHERE (login, password) = ('*', '*') OR password = ('*')"},
        {L"SELECT id FROM accounts WHERE CASE WHEN password = 'Pw-16' THEN login END IS NOT NULL "
         L"OR STRCMP(password, 'Pw-17') = 0",
         L"SELECT id FROM accounts WHERE CASE WHEN password = '*' THEN login END IS NOT NULL "
         L"OR STRCMP(password, '*') = '*'"},
        // Comments, executable or not, are read through.
        {L"SELECT id FROM accounts /*!40101 WHERE password = 'Pw-18' */ /* c */",
         L"SELECT id FROM accounts /*!40101 WHERE password = '*' */ /* c */"},
        {L"SELECT id FROM accounts WHERE password /* = */ = /*M!100101 'Pw-19' */",
         L"SELECT id FROM accounts WHERE password /* = */ = /*M!100101 '*' */"},
        // A value written without its quotes.
        {L"SELECT id FROM accounts WHERE password = Hunter2x AND login = anna",
         L"SELECT id FROM accounts WHERE password = '*' AND login = anna"},
        {L"UPDATE misc SET val = Hunter2y WHERE param = 'smtp_password'",
         L"UPDATE misc SET val = '*' WHERE param = 'smtp_password'"},
        // Forms the reader does not place: a literal in a call, in arithmetic, selected.
        {L"SELECT login, 'Pw-20' AS note FROM accounts WHERE FIND_IN_SET(password, 'Pw-21,x') "
         L"AND login = 'anna' + 'Pw-22'",
         L"SELECT login, '*' AS note FROM accounts WHERE FIND_IN_SET(password, '*') AND login = "
         L"'*' + '*'"},
        {L"SELECT password FROM accounts WHERE LOWER(login) = 'anna' OR id = 0x7A",
         L"SELECT password FROM accounts WHERE LOWER(login) = '*' OR id = 0x7A"},
        {L"SELECT @pwd := 'Pw-23'", L"SELECT @pwd := '*'"},
        {L"SET SESSION old_passwords=0, @pwd = 'Pw-24', @@sql_mode = ''",
         L"SET SESSION old_passwords=0, @pwd = '*', @@sql_mode = ''"},
        // Harmless places are kept: compared with or written to a column that is not secret, a
        // setting's name in a name column, counts, positions, a type's size, rows' fields.
        {L"SELECT password FROM accounts WHERE login = BINARY 'anna' COLLATE utf8mb4_bin AND id "
         L"BETWEEN -1 AND 9 AND type IN ('a', \"b\") AND note LIKE 'x%' ESCAPE '!' ORDER BY 2 "
         L"DESC LIMIT 5, 10",
         L"SELECT password FROM accounts WHERE login = BINARY 'anna' COLLATE utf8mb4_bin AND id "
         L"BETWEEN -1 AND 9 AND type IN ('a', \"b\") AND note LIKE 'x%' ESCAPE '!' ORDER BY 2 "
         L"DESC LIMIT 5, 10"},
        {L"UPDATE accounts SET login = 'anna', password = 'Pw-24' WHERE id = 3 LIMIT 1",
         L"UPDATE accounts SET login = 'anna', password = '*' WHERE id = 3 LIMIT 1"},
        {L"INSERT INTO ApsTokens (id, token, note) VALUES (1, 'Tk-25', CONCAT('a', 'b'))",
         L"INSERT INTO ApsTokens (id, token, note) VALUES (1, '*', CONCAT('*', '*'))"},
        {L"INSERT INTO ApsTokens VALUES (1, 'Tk-26')", L"INSERT INTO ApsTokens VALUES ('*', '*')"},
        {L"ALTER TABLE `ApsTokens` MODIFY `id` int(10) unsigned NOT NULL AUTO_INCREMENT, MODIFY "
         L"`token` varchar(255) NOT NULL DEFAULT 'Tk-27', MODIFY `kind` ENUM('a','b') DEFAULT 'a' "
         L"COMMENT 'c'",
         L"ALTER TABLE `ApsTokens` MODIFY `id` int(10) unsigned NOT NULL AUTO_INCREMENT, MODIFY "
         L"`token` varchar(255) NOT NULL DEFAULT '*', MODIFY `kind` ENUM('a','b') DEFAULT 'a' "
         L"COMMENT '*'"},
        {L"ALTER TABLE `password_secrets` AUTO_INCREMENT = 1000",
         L"ALTER TABLE `password_secrets` AUTO_INCREMENT = 1000"},
        {L"SELECT `password` FROM `accounts` WHERE `id` = 6",
         L"SELECT `password` FROM `accounts` WHERE `id` = 6"},
        // After an empty statement.
        {L"; SELECT id FROM accounts WHERE password = 'Pw-25'",
         L"; SELECT id FROM accounts WHERE password = '*'"},
    };
    expectShown(std::begin(cases), std::end(cases));
}

// Statements of every shape the reader meets, pieces in any order, closed or not: one that names
// no secret comes back byte for byte, and one that is changed held a secret.
TEST(StatementMasking, RandomStatementsComeBackAsTheyAreUnlessTheyNameASecret) {
    const std::vector<std::string_view> common = {"SELECT ",
                                                  "INSERT INTO t ",
                                                  "(",
                                                  ")",
                                                  ",",
                                                  "'",
                                                  "\"",
                                                  "`",
                                                  "a",
                                                  "b.c",
                                                  "'x'",
                                                  " = ",
                                                  "<",
                                                  ">",
                                                  "!",
                                                  "-",
                                                  "1",
                                                  "2.5",
                                                  "0x41",
                                                  "VALUES ",
                                                  "SET ",
                                                  "UPDATE ",
                                                  "WHERE ",
                                                  " AND ",
                                                  "IN ",
                                                  "BETWEEN ",
                                                  "LIKE ",
                                                  "ESCAPE ",
                                                  "DEFAULT ",
                                                  "LIMIT ",
                                                  "ORDER BY ",
                                                  "/*!40101 ",
                                                  "*/",
                                                  "/* c */",
                                                  "-- x\n",
                                                  "#",
                                                  ";",
                                                  "CREATE TABLE ",
                                                  "ALTER TABLE ",
                                                  "int(",
                                                  "ENUM(",
                                                  "AUTO_INCREMENT",
                                                  "ON DUPLICATE ",
                                                  "BINARY ",
                                                  "COLLATE ",
                                                  "CASE WHEN ",
                                                  " THEN ",
                                                  "@",
                                                  "\\",
                                                  "_utf8mb4",
                                                  "N",
                                                  "Hunter2x",
                                                  "LOWER(",
                                                  "FROM ",
                                                  "NULL",
                                                  "\n",
                                                  " "};
    const std::vector<std::string_view> secret = {"password", "'smtp_password'", "sessions data",
                                                  "val", "param"};
    std::mt19937 random(71);
    std::uniform_int_distribution<std::size_t> commonPiece(0, common.size() - 1);
    std::uniform_int_distribution<std::size_t> secretPiece(0, secret.size() - 1);
    std::uniform_int_distribution<int> length(1, 30);
    for (int i = 0; i < 20000; ++i) {
        std::string statement;
        for (int n = length(random); n > 0; --n)
            statement += common[commonPiece(random)];
        ASSERT_EQ(secrets::maskStatement(statement), statement);
        statement.insert(random() % (statement.size() + 1), secret[secretPiece(random)]);
        const auto shown = secrets::showStatement(statement);
        ASSERT_TRUE(shown.text == statement || shown.heldSecret) << statement;
    }
}

// A statement that names no secret is given back byte for byte, whatever its literals and forms.
TEST(StatementMasking, AStatementThatNamesNoSecretComesBackAsItIs) {
    const Case cases[] = {
        {L"SHOW INDEXES FROM `SessionContexts` WHERE Key_name = 'sessionId'",
         L"SHOW INDEXES FROM `SessionContexts` WHERE Key_name = 'sessionId'"},
        {L"SELECT param FROM misc WHERE (param = 'password_strength')",
         L"SELECT param FROM misc WHERE (param = 'password_strength')"},
        {L"DELETE FROM `log_components` WHERE UPPER(`component`) LIKE '%PASSWORD%'",
         L"DELETE FROM `log_components` WHERE UPPER(`component`) LIKE '%PASSWORD%'"},
        {L"SELECT 'a' + 1, CASE WHEN x = 2 THEN 'b' END, LOWER('c') FROM t /*!40101 WHERE d = "
         L"'e' */ ORDER BY 1 LIMIT 3; INSERT INTO t VALUES ('\u00e9', 0x41)",
         L"SELECT 'a' + 1, CASE WHEN x = 2 THEN 'b' END, LOWER('c') FROM t /*!40101 WHERE d = "
         L"'e' */ ORDER BY 1 LIMIT 3; INSERT INTO t VALUES ('\u00e9', 0x41)"},
        {L"ALTER TABLE accounts ADD PRIMARY KEY (id), AUTO_INCREMENT = 5, COMMENT 'x'",
         L"ALTER TABLE accounts ADD PRIMARY KEY (id), AUTO_INCREMENT = 5, COMMENT 'x'"},
    };
    expectShown(std::begin(cases), std::end(cases));
}

// A logged statement and the server's text after it: every value the server quotes is masked
// after a statement that held a secret, and a name it quotes stays only where the statement
// shows it as a name, or where the message gives it as the schema's.
TEST(StatementMasking, ALoggedStatementsServerTextKeepsOnlyTheNamesTheStatementShows) {
    const struct {
        std::string_view logged;
        std::string_view shown;
    } cases[] = {
        {"SELECT id FROM accounts WHERE password = Hunter2x: MySQLDatabaseProvider error "
         "1054:Unknown column 'Hunter2x' in 'where clause'",
         "SELECT id FROM accounts WHERE password = '*': MySQLDatabaseProvider error 1054:Unknown "
         "column '*' in 'where clause'"},
        {"SELECT val FROM misc WHERE val = 'Sv-1' AND param = 'smtp_password' AND id = Hunter3x: "
         "MySQLDatabaseProvider error 1054:Unknown column 'Hunter3x' in 'where clause'",
         "SELECT val FROM misc WHERE val = '*' AND param = 'smtp_password' AND id = Hunter3x: "
         "MySQLDatabaseProvider error 1054:Unknown column 'Hunter3x' in 'where clause'"},
        {"UPDATE misc SET val = Hunter4x WHERE param = 'smtp_password': MySql error 1054:Unknown "
         "column 'Hunter4x' in 'field list'",
         "UPDATE misc SET val = '*' WHERE param = 'smtp_password': MySql error 1054:Unknown "
         "column '*' in 'field list'"},
        // Names the statement shows, and the schema's, stay.
        {"SELECT pwd FROM accounts WHERE password = 'Pw-5' AND 'x' = 'y': MySql error "
         "1054:Unknown column 'pwd' in 'field list'",
         "SELECT pwd FROM accounts WHERE password = '*' AND '*' = '*': MySql error 1054:Unknown "
         "column 'pwd' in 'field list'"},
        {"INSERT INTO accounts (login, password) VALUES ('anna', 'Pw-6'): MySql error "
         "1062:Duplicate entry 'Pw-6' for key 'PRIMARY'",
         "INSERT INTO accounts (login, password) VALUES ('anna', '*'): MySql error "
         "1062:Duplicate entry '*' for key 'PRIMARY'"},
        {"SELECT * FROM ApsTokens WHERE token = 'Tk-7': MySql error 1146:Table 'db.ApsTokens' "
         "doesn't exist",
         "SELECT * FROM ApsTokens WHERE token = '*': MySql error 1146:Table 'db.ApsTokens' "
         "doesn't exist"},
        // A lead inside a literal is the statement's text.
        {"INSERT INTO log(note) VALUES (': MySql error 1:x ''y''')",
         "INSERT INTO log(note) VALUES (': MySql error 1:x ''y''')"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(secrets::showLoggedStatement(c.logged).text, c.shown) << c.logged;
}

TEST(StatementMasking, ConnectionStrings) {
    const Case cases[] = {
        {L"INSERT INTO dsn(id,cstring) VALUES (1,'DSN=panel;UID=admin;PWD=Dsn-Pw;X=1')",
         L"INSERT INTO dsn(id,cstring) VALUES (1,'DSN=panel;UID=admin;PWD=*;X=1')"},
        {L"UPDATE dsn SET cstring='Server=h;Password={a;b};' WHERE id=1",
         L"UPDATE dsn SET cstring='Server=h;Password=*;' WHERE id=1"},
        {L"INSERT INTO dsn(cstring) VALUES ('pwd=it\\'s')",
         L"INSERT INTO dsn(cstring) VALUES ('pwd=*')"},
        // Not a key: a word that ends in one.
        {L"INSERT INTO t(note) VALUES ('newpwd=x')", L"INSERT INTO t(note) VALUES ('newpwd=x')"},
        // Blanks around the key and its "=", any case; quoted and braced values that hold ";",
        // escaped in the statement as the database layer escapes them.
        {L"INSERT INTO dsn(id,cstring) VALUES (1,'DSN=panel;PWD = Pw-1;X=1'),(2,'PWD\t=Pw-2'),"
         L"(3,'DSN=a; Pwd =Pw-3')",
         L"INSERT INTO dsn(id,cstring) VALUES (1,'DSN=panel;PWD = *;X=1'),(2,'PWD\t=*'),"
         L"(3,'DSN=a; Pwd =*')"},
        {L"INSERT INTO dsn(cstring) VALUES ('Server=h;Password=\\\"Pw;4\\\";Db=d'),"
         L"('Server=h;Password=\\'Pw;5\\';Db=d'),('Server=h;Password=''Pw;6'';Db=d')",
         L"INSERT INTO dsn(cstring) VALUES ('Server=h;Password=*;Db=d'),"
         L"('Server=h;Password=*;Db=d'),('Server=h;Password=*;Db=d')"},
        {L"UPDATE dsn SET cstring='Server=h;Password = {Pw;7}};x};Db=d' WHERE id=1",
         L"UPDATE dsn SET cstring='Server=h;Password = *;Db=d' WHERE id=1"},
        // A doubled quote inside a quoted value, in a literal of the other quote.
        {L"INSERT INTO dsn(cstring) VALUES (\"Password='P''w;8';A=b\")",
         L"INSERT INTO dsn(cstring) VALUES (\"Password=*;A=b\")"},
        // Outside literals: a line that shows a connection string.
        {L"connect to DSN=x;PWD=Pw-9; failed", L"connect to DSN=x;PWD=*; failed"},
        {L"UPDATE user SET Password = PASSWORD('a'), x='Pwd = b'",
         L"UPDATE user SET Password = '*', x='Pwd = *'"},
    };
    expectMasked(std::begin(cases), std::end(cases));
}

// The password of a connection string as the import reads it from a field: the text itself.
TEST(ConnectionString, PasswordsInEveryFormTheirUsersWrite) {
    struct PasswordCase {
        std::wstring_view text;
        std::vector<std::wstring_view> passwords;
    };
    const PasswordCase cases[] = {
        {L"DSN=panel;UID=admin;PWD=Pw-1", {L"Pw-1"}},
        {L"DSN=panel;PWD = Pw-2;UID=u", {L"Pw-2"}},
        {L"PWD\t=Pw-3", {L"Pw-3"}},
        {L" Pwd =Pw-4", {L"Pw-4"}},
        {L"Server=h;Password=\"a;Pw-5\";Db=d", {L"\"a;Pw-5\""}},
        {L"Server=h;Password='a;Pw-6';Db=d", {L"'a;Pw-6'"}},
        {L"Server=h;Password = {a;Pw-7};Db=d", {L"{a;Pw-7}"}},
        {L"Password={a}}b;c};Db=d", {L"{a}}b;c}"}},
        {L"Password=\"a\"\"b;c\";Db=d", {L"\"a\"\"b;c\""}},
        {L"Password='not closed;Db=d", {L"'not closed;Db=d"}},
        {L"PASSWORD=one;pwd=two", {L"one", L"two"}},
        // Not a key, or no value.
        {L"newpwd=x;Password_hint=y;pwd reset", {}},
        {L"PWD=;Password = ", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::wstring_view> found;
        for (const auto& [begin, end] : secrets::connectionStringPasswords(c.text))
            found.push_back(c.text.substr(begin, end - begin));
        EXPECT_EQ(found, c.passwords) << std::wstring(c.text).c_str();
    }
}

// The masking is one pass: a statement of many rows costs what its length does.
TEST(StatementMasking, ManyRowsAreMaskedWhole) {
    std::wstring statement = L"INSERT INTO misc(param,val) VALUES ";
    std::wstring expected = statement;
    for (int i = 0; i < 20000; ++i) {
        const std::wstring comma = i == 0 ? L"" : L",";
        statement += comma + L"('db_password','S" + std::to_wstring(i) + L"')";
        expected += comma + L"('db_password','*')";
    }
    EXPECT_EQ(secrets::maskStatement(std::wstring_view(statement)), expected);
}

TEST(StatementMasking, DumpMaskForCollectedFiles) {
    EXPECT_EQ(secrets::maskStatement("INSERT INTO dsn(cstring) VALUES ('PWD=x;A=b')", "'******'"),
              "INSERT INTO dsn(cstring) VALUES ('PWD=******;A=b')");
}

TEST(LoggedStatement, FindsTheStatementAfterItsLead) {
    struct LineCase {
        std::string_view line;
        std::size_t start;
    };
    constexpr auto none = std::string_view::npos;
    const LineCase cases[] = {
        {"Info: MySQLDatabaseProvider Execute: INSERT INTO t", 37},
        {"Error: Can't execute UPDATE t SET a=1: MySql error 1062", 21},
        {"Can't execute replace(). Invalid INSERT request: INSERT x", 49},
        {"Info: SQL: GRANT", 11},
        {"Info: Executed 3 steps", none},
        {"", none},
        // An apostrophe before the lead; a lead inside a dump's value is none.
        {"Error: Couldn't run: Can't execute UPDATE t", 35},
        {"INSERT INTO log VALUES (1,'Execute: UPDATE t')", none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(secrets::loggedStatementStart(c.line), c.start) << c.line;
        const std::u16string wide(c.line.begin(), c.line.end());
        EXPECT_EQ(secrets::loggedStatementStart(std::u16string_view(wide)), c.start) << c.line;
    }
}

// The lines that start a log record, which end whatever the lines before them left open, and
// those a record goes on over.
TEST(LoggedStatement, LogRecordsStartWithATimeStampOrALevel) {
    const struct {
        std::string_view line;
        bool starts;
    } cases[] = {
        {"2026/12/13 22:11:00:123 MySQLDatabaseProvider Execute: INSERT", true},
        {"[2026-12-13 22:11:00] x", true},
        {"\xEF\xBB\xBF 13.12.2026 x", true},
        {"22:11:00 x", true},
        {"Error: Can't execute", true},
        {"[Warning] x", true},
        {"('db_password',", false},
        {"WHERE param='smtp_pass'", false},
        {"   at Update table misc(step line 9)", false},
        {"1.5, 'x')", false},
        {"2026-12/13", false},
        {"Information", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(secrets::startsLogRecord(c.line), c.starts) << c.line;
        if (c.line.starts_with("\xEF"))
            continue;
        const std::u16string wide(c.line.begin(), c.line.end());
        EXPECT_EQ(secrets::startsLogRecord(std::u16string_view(wide)), c.starts) << c.line;
    }
}

} // namespace
