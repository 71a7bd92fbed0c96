#include "database/sql_password_mask.h"

#include <gtest/gtest.h>

namespace {

TEST(MaskSqlPasswords, HidesEveryPasswordLiteral) {
    struct Case {
        const wchar_t* statement;
        const wchar_t* masked;
    };
    const Case cases[] = {
        {L"select 1", L"select 1"},
        {L"UPDATE user set Password=PASSWORD('secret') WHERE User='bob'",
         L"UPDATE user set Password=PASSWORD('*') WHERE User='bob'"},
        // An empty password does not swallow the text after it.
        {L"UPDATE user set Password=PASSWORD('') WHERE User='bob'",
         L"UPDATE user set Password=PASSWORD('*') WHERE User='bob'"},
        // Escaped quotes inside the literal, in both forms.
        {L"SET PASSWORD FOR 'a'@'%' = PASSWORD('it\\'s'), x='y'",
         L"SET PASSWORD FOR 'a'@'%' = PASSWORD('*'), x='y'"},
        {L"SET PASSWORD = password( 'a''b\\\\' )", L"SET PASSWORD = password( '*' )"},
        {L"GRANT ALL PRIVILEGES ON *.* TO 'u'@'h' IDENTIFIED BY 'p\\'w' WITH GRANT OPTION",
         L"GRANT ALL PRIVILEGES ON *.* TO 'u'@'h' IDENTIFIED BY '*' WITH GRANT OPTION"},
        {L"create user u identified\n by \"pw\"", L"create user u identified\n by \"*\""},
        {L"CREATE USER u IDENTIFIED BY PASSWORD '*ABC'",
         L"CREATE USER u IDENTIFIED BY PASSWORD '*'"},
        {L"GRANT x TO a IDENTIFIED BY 'one'; GRANT y TO b IDENTIFIED BY 'two'",
         L"GRANT x TO a IDENTIFIED BY '*'; GRANT y TO b IDENTIFIED BY '*'"},
        {L"PASSWORD('unterminated", L"PASSWORD('*"},
        // Words that only contain the keyword are left alone.
        {L"select old_password_hint('x'), MYPASSWORD('y')",
         L"select old_password_hint('x'), MYPASSWORD('y')"},
        {L"select * from t where note = 'IDENTIFIED'",
         L"select * from t where note = 'IDENTIFIED'"},
        // Private keys, with escaped line ends; a public key stays readable.
        {L"INSERT INTO certificates(csr, pvt_key,cert) VALUES('', '-----BEGIN RSA PRIVATE "
         L"KEY-----\\nMIIC\\n"
         L"-----END RSA PRIVATE KEY-----\\n','-----BEGIN RSA PUBLIC KEY-----\\nMIGJ\\n-----END RSA "
         L"PUBLIC KEY-----')",
         L"INSERT INTO certificates(csr, pvt_key,cert) VALUES('', '*','-----BEGIN RSA PUBLIC "
         L"KEY-----\\nMIGJ\\n"
         L"-----END RSA PUBLIC KEY-----')"},
        {L"x = \"-----BEGIN PRIVATE KEY-----\nAB", L"x = \"*"},
        // Values of secret columns in an INSERT or REPLACE.
        {L"INSERT INTO `accounts` (`password`) VALUES ('x\\'), (\\'injected')",
         L"INSERT INTO `accounts` (`password`) VALUES ('*')"},
        {L"insert ignore into accounts(id, type, password) values (7, 'plain', 'a''b'), "
         L"( 8 , 'crypt' , \"c,d\" )",
         L"insert ignore into accounts(id, type, password) values (7, 'plain', '*'), "
         L"( 8 , 'crypt' , \"*\" )"},
        {L"REPLACE INTO db.`sessions` (`sess_id`, `login`, `data`) VALUES ('s1', 'anna', NULL)",
         L"REPLACE INTO db.`sessions` (`sess_id`, `login`, `data`) VALUES ('*', 'anna', NULL)"},
        {L"INSERT INTO clients (login, passwd) VALUES ('bob', 'pw')",
         L"INSERT INTO clients (login, passwd) VALUES ('bob', '*')"},
        {L"INSERT INTO accounts (password) VALUES ('unterminated",
         L"INSERT INTO accounts (password) VALUES ('*"},
        // Not plain values: left as they are from there on.
        {L"INSERT INTO accounts (type, password) VALUES ('plain', CONCAT('a', 'b'))",
         L"INSERT INTO accounts (type, password) VALUES ('plain', CONCAT('a', 'b'))"},
        {L"INSERT INTO misc (param, val) VALUES ('password', 'shown')",
         L"INSERT INTO misc (param, val) VALUES ('password', 'shown')"},
        {L"INSERT INTO accounts SELECT * FROM old", L"INSERT INTO accounts SELECT * FROM old"},
        // The quick look that lets most statements pass unread finds names in any letter case,
        // and text outside ASCII around them.
        {L"INSERT INTO SECRET_KEYS (`KEY`) VALUES ('k')",
         L"INSERT INTO SECRET_KEYS (`KEY`) VALUES ('*')"},
        {L"INSERT INTO clients (login, user_PWD) VALUES ('\u00e9lan', 'pw')",
         L"INSERT INTO clients (login, user_PWD) VALUES ('\u00e9lan', '*')"},
        {L"UPDATE misc SET val='\u65e5\u672c' WHERE param='p'",
         L"UPDATE misc SET val='\u65e5\u672c' WHERE param='p'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maskSqlPasswords(c.statement), c.masked);
}

} // namespace
