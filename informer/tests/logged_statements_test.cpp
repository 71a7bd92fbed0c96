// Logs that an older version or another writer wrote, with secrets in the statements they show,
// collected by a full run: the archive holds none of them, in UTF-8 and UTF-16 logs alike.
#include "informer/tests/informer_process.h"

#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>
#include <vector>

namespace {

using informer::test::InformerSandbox;

// Each row ties one log record to the secret that must be gone from it and a fragment that must
// still be there; checking both shows the masking hit the value without wiping the record or the
// names and other values around it.
struct LoggedSecret {
    const char* line; // a log line, statement and all
    // The value that must not survive; the last fail-closed row joins two secrets into one string,
    // so a four-character piece of either one counts as a leak.
    const char* secret;
    const char* kept; // what stays of the line: names and other values
};

// The upgrade's and the import's statement lines, every form the masking reads.
const LoggedSecret kLines[] = {
    {"2026-12-01 10:00:00 Info: MySQLDatabaseProvider Execute: INSERT INTO `misc`(`param`,`val`) "
     "VALUES ('api_key','Ak-9f2c71'),('theme','blue')",
     "Ak-9f2c71", "('api_key','******'),('theme','blue')"},
    {"2026-12-01 10:00:01 Info: MySQLDatabaseProvider Execute: INSERT INTO misc VALUES "
     "('System User Password','Su-3b9d42')",
     "Su-3b9d42", "VALUES ('System User Password','******')"},
    {"2026-12-01 10:00:02 Info: MySQLDatabaseProvider Execute: UPDATE `cl_param` SET `val` = "
     "'Cp-5e8a13' WHERE `param` = 'apiToken'",
     "Cp-5e8a13", "SET `val` = '******' WHERE `param` = 'apiToken'"},
    {"2026-12-01 10:00:03 Error: Can't execute INSERT INTO `cl_param`(`cl_id`,`param`,`val`) "
     "VALUES (3,'db_pass','Cp-0c4d96'): MySql error 1062: Duplicate entry '3-db_pass' for key",
     "Cp-0c4d96", "VALUES (3,'db_pass','******')"},
    {"2026-12-01 10:00:04 Info: MySQLDatabaseProvider Execute: INSERT INTO misc SET "
     "param='zuq-api-password', val='Zq-6a1f08'",
     "Zq-6a1f08", "param='zuq-api-password', val='******'"},
    {"2026-12-01 10:00:05 Info: MySQLDatabaseProvider Execute: INSERT INTO misc(param,val) VALUES "
     "('smtp_pass','x') ON DUPLICATE KEY UPDATE val='Od-2d7b55'",
     "Od-2d7b55", "ON DUPLICATE KEY UPDATE val='******'"},
    {"2026-12-01 10:00:06 Error: Unable to import data row: INSERT INTO `ApsTokens`(`id`,`token`) "
     "VALUES ('1','At-8c3e19')",
     "At-8c3e19", "VALUES ('1','******')"},
    {"2026-12-01 10:00:07 Info: MySQLDatabaseProvider Execute: INSERT INTO "
     "`ServiceNodeConfiguration`(`id`,`name`,`value`) VALUES ('2','mailPassword','Sn-1e6f70')",
     "Sn-1e6f70", "VALUES ('2','mailPassword','******')"},
};

// Widens ASCII text to UTF-16LE with its byte-order mark by putting a zero byte after each
// character, so "ab" becomes the six bytes FF FE 61 00 62 00; characters outside ASCII would come
// out wrong.
std::string utf16leWithMark(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// Undoes utf16leWithMark: skips the two mark bytes and keeps the low byte of each pair; a trailing
// odd byte is dropped by the i + 1 bound, and any high byte is thrown away.
std::string asciiOfUtf16le(const std::string& bytes) {
    std::string text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += bytes[i];
    return text;
}

// The same records go into two logs, one in eight-bit text and one in UTF-16, so the masking is
// checked in both encodings after one full run.
TEST(InformerLoggedStatements, AnOlderLogShipsNoSecretOfItsStatements) {
    InformerSandbox sandbox;
    std::string log;
    for (const auto& logged : kLines)
        log += std::string(logged.line) + "\n";
    // The two log names differ only in their ending, which is how the collected copies are told
    // apart below.
    sandbox.put("admin/logs/tovixlog_schemalift20261201.log", log);
    sandbox.put("admin/logs/tovixlog_import20261201.log", utf16leWithMark(log));

    // The run must succeed, and the repository folder must still be there afterwards, because the
    // test reads it.
    const auto result = sandbox.run({"--full", "--noclear"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Holds each collected log with its text, the UTF-16 one already turned back to ASCII, so one
    // loop can check both.
    std::vector<std::pair<std::string, std::string>> logs; // path, text
    for (const auto& [path, content] : InformerSandbox::readTree(sandbox.repository())) {
        if (path.ends_with("tovixlog_schemalift20261201.log"))
            logs.emplace_back(path, content);
        else if (path.ends_with("tovixlog_import20261201.log"))
            logs.emplace_back(path, asciiOfUtf16le(content));
    }
    // Both logs must have been collected; if one were left out, the loop below would have nothing
    // of it to check and would still pass.
    ASSERT_EQ(logs.size(), 2u);
    for (const auto& [form, text] : logs) {
        for (const auto& logged : kLines) {
            // The secret must be gone, and the kept fragment must be present, which shows the
            // record was not masked whole.
            EXPECT_EQ(text.find(logged.secret), std::string::npos) << form << ": " << text;
            EXPECT_NE(text.find(logged.kept), std::string::npos) << form << ": " << logged.kept;
        }
    }
    // The unpacked archive is also checked, so what ships holds none of the secrets, and not only
    // the repository copy.
    for (const auto& [path, content] : InformerSandbox::readTree(sandbox.unpack()))
        for (const auto& logged : kLines)
            EXPECT_EQ(content.find(logged.secret), std::string::npos) << path;
}

// A statement logged over several lines, and the server's text after a query that held a
// secret.
const LoggedSecret kMoreLines[] = {
    {"2026-12-01 10:00:08 Info: MySQLDatabaseProvider Execute: INSERT INTO misc(param,val) VALUES\n"
     "('db_password',\n'Ml-4b7e21')",
     "Ml-4b7e21", "('db_password',"},
    {"2026-12-01 10:00:09 Info: MySQLDatabaseProvider Execute: UPDATE misc SET val='Mu-7c1a93'\n"
     "WHERE param='smtp_pass'",
     "Mu-7c1a93", "WHERE param='smtp_pass'"},
    {"2026-12-01 10:00:10 Error: Can't query INSERT INTO cl_param(param,val) VALUES "
     "('smtp_pass','Cq-9d2f64') RETURNING val: MySQLDatabaseProvider error 1062:Duplicate entry "
     "'Cq-9d2f64' for key 'val'",
     "Cq-9d2f64", "Duplicate entry '*' for key 'val'"},
    {"2026-12-01 10:00:11 Info: MySQLDatabaseProvider Execute: INSERT INTO TmplData "
     "(`tmpl_id`, `element`, `value`) VALUES (3, 'db_password', 'Td-2e8f47')",
     "Td-2e8f47", "(3, 'db_password', '******')"},
    {"2026-12-01 10:00:12 Info: MySQLDatabaseProvider Execute: INSERT INTO dsn(id,params) VALUES "
     "(1,'DSN=a; Pwd = Dp-6b3c58;UID=u'),(2,'Server=h;Password = {Dq;5a9e17}')",
     "Dp-6b3c58", "(1,'DSN=a; Pwd = ******;UID=u'),(2,'Server=h;Password = ******')"},
};

// Lines that a log may hold before its records and that read as the start of a statement: a
// sentence, and statements without their semicolon.
const char* const kStrayFirstLines[] = {
    "Insert the installation disc and press Enter",
    "Replace the installation disc",
    "Create a backup first",
    "Update the panel now",
    "INSERT INTO misc VALUES ('a','b')",
    "UPDATE misc SET val='a' WHERE param='x'",
};

// A stricter check than a plain find: it looks for every four-character window of the secret.
// "Ml-4b7e21" has nine characters, so it gives six windows, "Ml-4" through "7e21"; a partly masked
// or split secret still shows up. A secret shorter than four characters gives no window, and the
// result is false.
bool holdsPieceOf(const std::string& text, const std::string& secret) {
    for (std::size_t at = 0; at + 4 <= secret.size(); ++at)
        if (text.find(secret.substr(at, 4)) != std::string::npos)
            return true;
    return false;
}

// Puts every record, each of the eight single-line rows and each of the multi-line rows, after
// each stray first line, so no stray line can leave a statement open that hides the next records
// from the masking.
TEST(InformerLoggedStatements, EveryStatementIsMaskedAfterAStrayLineAndOverItsNextLines) {
    InformerSandbox sandbox;
    // One list holds both tables, so the multi-line statements and the server-text rows are
    // checked together with the single-line rows.
    std::vector<LoggedSecret> logged(std::begin(kLines), std::end(kLines));
    logged.insert(logged.end(), std::begin(kMoreLines), std::end(kMoreLines));
    std::string records;
    for (const auto& line : logged)
        records += std::string(line.line) + "\n";
    // Six stray lines, each in two encodings, make twelve logs, all with the same records after
    // the stray line.
    for (std::size_t i = 0; i < std::size(kStrayFirstLines); ++i) {
        const std::string log = std::string(kStrayFirstLines[i]) + "\n" + records;
        sandbox.put("admin/logs/stray" + std::to_string(i) + ".log", log);
        sandbox.put("admin/logs/stray" + std::to_string(i) + "_utf16.log", utf16leWithMark(log));
    }

    const auto result = sandbox.run({"--full", "--noclear"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::size_t found = 0;
    for (const auto& [path, content] : InformerSandbox::readTree(sandbox.repository())) {
        // Only this test's logs are checked; any other file in the repository is skipped.
        if (path.find("stray") == std::string::npos)
            continue;
        ++found;
        // A "_utf16.log" name means the content is UTF-16 bytes, so it is turned back to ASCII
        // before it is searched.
        const std::string text = path.ends_with("_utf16.log") ? asciiOfUtf16le(content) : content;
        for (const auto& line : logged) {
            EXPECT_FALSE(holdsPieceOf(text, line.secret)) << path << ": " << text;
            // The kept fragment must still be there; for the multi-line row it is
            // "('db_password',", so the masking must keep the statement's first line and remove
            // the secret from the next one.
            EXPECT_NE(text.find(line.kept), std::string::npos) << path << ": " << line.kept;
        }
    }
    // Every one of the twelve logs must have been collected; a log left out would pass the loop
    // without being checked.
    EXPECT_EQ(found, 2 * std::size(kStrayFirstLines));
    for (const auto& [path, content] : InformerSandbox::readTree(sandbox.unpack()))
        for (const auto& line : logged)
            EXPECT_EQ(content.find(line.secret), std::string::npos) << path;
}

// Queries that compare a secret with a column, and the server's text that quotes it back where
// nothing tells what it is, after both error leads.
const LoggedSecret kComparedLines[] = {
    {"2019/05/01 10:00:00:000 41 41 Error: Can't query SELECT id FROM accounts WHERE password = "
     "'Zq8wPn3xLl': MySQLDatabaseProvider error 1064:You have an error in your SQL syntax near "
     "'Zq8wPn3xLl' at line 1",
     "Zq8wPn3xLl",
     "2019/05/01 10:00:00:000 41 41 Error: Can't query SELECT id FROM accounts WHERE password = "
     "'******': MySQLDatabaseProvider error 1064:You have an error in your SQL syntax near '*' at "
     "line 1"},
    {"2019/05/01 10:00:01:000 41 41 Error: Can't query SELECT val FROM misc WHERE param = "
     "'api_key' AND val = 'Ak5rTq9mVb': MySQLDatabaseProvider error 1064:You have an error in "
     "your SQL syntax near 'Ak5rTq9mVb' at line 1",
     "Ak5rTq9mVb",
     "2019/05/01 10:00:01:000 41 41 Error: Can't query SELECT val FROM misc WHERE param = "
     "'api_key' AND val = '******': MySQLDatabaseProvider error 1064:You have an error in your "
     "SQL syntax near '*' at line 1"},
    {"2019/05/01 10:00:02:000 41 41 Error: Can't execute DELETE FROM misc WHERE val = "
     "'Sd4kLw7cQe' AND 'smtp_password' = param: MySql error 1064:You have an error in your SQL "
     "syntax; check the manual near 'Sd4kLw7cQe' AND 'smtp_password' = param' at line 1",
     "Sd4kLw7cQe",
     "2019/05/01 10:00:02:000 41 41 Error: Can't execute DELETE FROM misc WHERE val = '******' "
     "AND 'smtp_password' = param: MySql error 1064:You have an error in your SQL syntax; check "
     "the manual near '*' at line 1"},
};

// Each line after each stray first line, in UTF-8 and UTF-16: the collected log keeps the line
// whole but for the secret, in the statement and in the server's text alike; the console and the
// archive hold no piece of it either.
void expectEachLineKeptButForItsSecret(std::span<const LoggedSecret> lines) {
    // Builds one log per pair of stray first line and row, each written twice, and remembers which
    // row each file name holds, so every collected copy is checked against its own secret.
    InformerSandbox sandbox;
    std::map<std::string, const LoggedSecret*> lineOfLog; // by the log's name
    for (std::size_t i = 0; i < std::size(kStrayFirstLines); ++i) {
        for (const auto& compared : lines) {
            const std::string log = std::string(kStrayFirstLines[i]) + "\n" + compared.line + "\n";
            // The name's number is the map's size before this pair is added, and each pair adds
            // two keys, so the logs are named compared0, compared2, compared4 and so on.
            const std::string name = "compared" + std::to_string(lineOfLog.size());
            sandbox.put("admin/logs/" + name + ".log", log);
            sandbox.put("admin/logs/" + name + "_utf16.log", utf16leWithMark(log));
            // Both encodings of the same log point to the same row, so the check below does not
            // depend on which copy it reads.
            lineOfLog[name + ".log"] = lineOfLog[name + "_utf16.log"] = &compared;
        }
    }

    const auto result = sandbox.run({"--full", "--noclear"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The program's console output must hold no four-character piece of any secret either.
    for (const auto& compared : lines)
        EXPECT_FALSE(holdsPieceOf(result.output, compared.secret)) << result.output;
    const auto textOf = [](const std::string& path, const std::string& content) {
        return path.ends_with("_utf16.log") ? asciiOfUtf16le(content) : content;
    };
    std::size_t found = 0;
    for (const auto& [path, content] : InformerSandbox::readTree(sandbox.repository())) {
        // Collected files are matched by their bare name after the last '/'; any file that is not
        // one of these logs is skipped.
        const auto log = lineOfLog.find(path.substr(path.find_last_of('/') + 1));
        if (log == lineOfLog.end())
            continue;
        ++found;
        const std::string text = textOf(path, content);
        EXPECT_FALSE(holdsPieceOf(text, log->second->secret)) << path << ": " << text;
        // Here the kept text is the whole masked record, so requiring a line break right after it
        // shows that the record matches the expected text up to its end, with nothing left over.
        EXPECT_NE(text.find(std::string(log->second->kept) + "\n"), std::string::npos)
            << path << ": " << text;
    }
    // Each log written, in both encodings, must have been found and checked.
    EXPECT_EQ(found, lineOfLog.size());
    // Each file unpacked from the archive is decoded by its name the same way and checked for
    // every secret of the table, not only its own.
    for (const auto& [path, content] : InformerSandbox::readTree(sandbox.unpack()))
        for (const auto& compared : lines)
            EXPECT_FALSE(holdsPieceOf(textOf(path, content), compared.secret)) << path;
}

// In these rows the server quotes the secret back in its error text; in the expected text, the
// statement shows six stars and the server's quote is cut down to a single star.
TEST(InformerLoggedStatements, ASecretAQueryComparesLeavesNoPieceInTheServersText) {
    expectEachLineKeptButForItsSecret(kComparedLines);
}

// Statements that name a secret in the forms a reader that stops early, or knows only some
// comparisons, lets through: after a subquery that orders or limits, in a row constructor, in an
// executable comment, a value written without its quotes (which the server quotes back as a
// column's name).
const LoggedSecret kFailClosedLines[] = {
    {"2019/05/01 10:00:03:000 41 41 Error: Can't query SELECT val FROM misc WHERE param = "
     "'smtp_password' AND id IN (SELECT id FROM misc ORDER BY id) AND val = 'Sq7bNf2kWx': "
     "MySQLDatabaseProvider error 1064:You have an error in your SQL syntax near 'Sq7bNf2kWx' at "
     "line 1",
     "Sq7bNf2kWx",
     "2019/05/01 10:00:03:000 41 41 Error: Can't query SELECT val FROM misc WHERE param = "
     "'smtp_password' AND id IN (SELECT id FROM misc ORDER BY id) AND val = '******': "
     "MySQLDatabaseProvider error 1064:You have an error in your SQL syntax near '*' at line 1"},
    {"2019/05/01 10:00:04:000 41 41 Info: MySQLDatabaseProvider Execute: UPDATE misc SET val = "
     "'Ue4mQz8rTy' WHERE id IN (SELECT id FROM misc ORDER BY id) AND param = 'smtp_password'",
     "Ue4mQz8rTy",
     "2019/05/01 10:00:04:000 41 41 Info: MySQLDatabaseProvider Execute: UPDATE misc SET val = "
     "'******' WHERE id IN (SELECT id FROM misc ORDER BY id) AND param = 'smtp_password'"},
    {"2019/05/01 10:00:05:000 41 41 Error: Can't query SELECT id FROM accounts WHERE id IN "
     "(SELECT id FROM t LIMIT 1) AND password = 'Lp3vHs9dKc': MySQLDatabaseProvider error "
     "1064:You have an error in your SQL syntax near 'Lp3vHs9dKc' at line 1",
     "Lp3vHs9dKc",
     "2019/05/01 10:00:05:000 41 41 Error: Can't query SELECT id FROM accounts WHERE id IN "
     "(SELECT id FROM t LIMIT 1) AND password = '******': MySQLDatabaseProvider error 1064:You "
     "have an error in your SQL syntax near '*' at line 1"},
    {"2019/05/01 10:00:06:000 41 41 Error: Can't query SELECT id FROM misc WHERE param = "
     "'smtp_password' AND val = Hw5tRj2nXa: MySQLDatabaseProvider error 1054:Unknown column "
     "'Hw5tRj2nXa' in 'where clause'",
     "Hw5tRj2nXa",
     "2019/05/01 10:00:06:000 41 41 Error: Can't query SELECT id FROM misc WHERE param = "
     "'smtp_password' AND val = '******': MySQLDatabaseProvider error 1054:Unknown column '*' in "
     "'where clause'"},
    {"2019/05/01 10:00:07:000 41 41 Error: Can't execute SELECT id FROM accounts WHERE (login, "
     "password) = ('anna', 'Rc2wEq7mLo') /*!40101 OR password BETWEEN 'Bt6yUk1pZs' AND 'z' */: "
     "MySql error 1064:You have an error in your SQL syntax near 'Rc2wEq7mLo') /*!40101 OR "
     "password BETWEEN 'Bt6yUk1pZs' AND 'z' */' at line 1",
     "Rc2wEq7mLoBt6yUk1pZs",
     "2019/05/01 10:00:07:000 41 41 Error: Can't execute SELECT id FROM accounts WHERE (login, "
     "password) = ('******', '******') /*!40101 OR password BETWEEN '******' AND '******' */: "
     "MySql error 1064:You have an error in your SQL syntax near '*' at line 1"},
};

// If the masking cannot tell which literal is the secret, each literal of the statement becomes
// six stars: in the row constructor case, even the login 'anna' and the upper bound 'z' are
// masked.
TEST(InformerLoggedStatements, AStatementThatNamesASecretMasksEveryLiteralItCannotPlace) {
    expectEachLineKeptButForItsSecret(kFailClosedLines);
}

} // namespace
