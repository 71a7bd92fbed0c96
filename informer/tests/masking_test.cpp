/*
 * Tests the password masking one level at a time. First, each line of a table goes through the
 * keyword check and the compiled expressions, in narrow and in wide text. Next come the rules
 * around the expressions: an expression is skipped on a line that lacks its required texts, and a
 * line on which an expression gives up is masked whole. Last, a fixture writes real files to a
 * temporary folder and runs maskFile on them, which covers encodings and line ends, blocks, binary
 * detection and a link placed at the temporary file's name.
 */
#include "informer/file_masking.h"
#include "informer/password_patterns.h"
#include "platform/path_map.h"
#include "platform/text.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using informer::MaskOutcome;

// The expressions are compiled once, on first use, into a function-local static that all tests
// share; C++ makes that first initialisation happen only once, even with threads.
const informer::PasswordExpressions& expressions() {
    static const auto compiled = informer::compilePasswordExpressions();
    return compiled;
}

// Uses the same keyword check as before masking: a line without a password keyword comes back as
// it is, so the table tests the check and the expressions together.
std::string maskNarrow(const std::string& line) {
    return informer::hasPasswordKeyword(std::string_view(line))
               ? informer::maskLine(line, expressions().narrow)
               : line;
}

struct LineCase {
    const char* input;
    const char* output;
};

// Every pattern, the forms the fixed patterns miss, and lines that must stay as they are.
const LineCase kLines[] = {
    {"&quot;--password=S3cr3t&quot; --x", "&quot;--password=****** --x"},
    {"{&quot;password&quot;: &quot;S3cr3t&quot;}", "{&quot;password&quot;: &quot;******&quot;}"},
    {"tovixsrvclient.exe&quot; -set &quot;S3cr3t&quot;",
     "tovixsrvclient.exe&quot; -set &quot;******&quot;"},
    {R"("C:\bin\tovixsrvclient.exe" -set "S3cr3t")",
     R"("C:\bin\tovixsrvclient.exe" -set "******")"},
    {"password = 'S3cr3t' more", "password = '******' more"},
    {"('System User Password', 'x', 'S3cr3t')", "('System User Password', 'x', '******')"},
    {"insert into misc values ('Password', 'x', 'S3cr3t')",
     "insert into misc values ('Password', 'x', '******')"},
    {R"({"System User Password":"S3cr3t","x":1})", R"({"System User Password":"******","x":1})"},
    {"('System User Password','x','S3cr3t')", "('System User Password','x','******')"},
    {R"("Webuser Password":"S3cr3t",)", R"("Webuser Password":"******",)"},
    {R"("Database user password":"S3cr3t")", R"("Database user password":"******")"},
    {R"({"Password":"S3cr3t"})", R"({"Password":"******"})"},
    {"('Password','x','S3cr3t')", "('Password','x','******')"},
    {"agent -server-pwd=S3cr3t -x", "agent -server-pwd=****** -x"},
    {"agent -server-pwd=S3cr3t", "agent -server-pwd=******"},
    {R"(agent "-server-pwd=S3cr3t" -x)", R"(agent "-server-pwd=******" -x)"},
    {"mysql -ukdx_root -pS3cr3t kdx", "mysql -ukdx_root -p****** kdx"},
    {"mysql -ukdx_root -pS3cr3t", "mysql -ukdx_root -p******"},
    {"GET /login?user=a&password=S3cr3t&next=1 HTTP", "GET /login?user=a&password=****** HTTP"},
    {"PASSWORD=S3cr3t", "PASSWORD=******"},
    // ODBC connection strings and environment listings.
    {"DRIVER={MySQL};SERVER=db;UID=admin;PWD=S3cr3t;",
     "DRIVER={MySQL};SERVER=db;UID=admin;PWD=******;"},
    {"MYSQL_PWD=S3cr3t", "MYSQL_PWD=******"},
    {"TOVIX_DB_PASSWD=S3cr3t", "TOVIX_DB_PASSWD=******"},
    {"passwd: S3cr3t", "passwd: ******"},
    {"    password: S3 cr3t, more", "    password: ******"},
    {"MY_DB_PASSWD => S3 cr3t", "MY_DB_PASSWD => ******"},
    {"$_SERVER['MY_DB_PASSWD'] => S3cr3t", "$_SERVER['MY_DB_PASSWD'] => ******"},
    // Registry exports, XML and configuration files, JSON with blanks, quoted values.
    {R"("Password"="S3 cr\"3t")", R"("Password"="******")"},
    {"<password>S3cr3t</password>", "<password>******</password>"},
    {R"(<db:AdminPassword encrypted="no">S3 cr3t</db:AdminPassword>)",
     R"(<db:AdminPassword encrypted="no">******</db:AdminPassword>)"},
    {R"(<add key="DbPassword" value="S3 cr3t" />)", R"(<add key="DbPassword" value="******" />)"},
    {R"({"password": "S3 cr3t", "user": "a"})", R"({"password": "******", "user": "a"})"},
    {R"(<user password="S3 cr3t" name="a"/>)", R"(<user password="******" name="a"/>)"},
    {"mysqldump -uadmin -pS3cr3t kdx", "mysqldump -uadmin -p****** kdx"},
    // Aligned configuration and log lines: many blanks around "=".
    {"db_password      =      S3cr3t", "db_password      =      ******"},
    {"admin_passwd\t=\tS3cr3t ; x", "admin_passwd\t=\t****** ; x"},
    // SQL account statements.
    {"GRANT ALL ON kdx.* TO 'a'@'%' IDENTIFIED BY 'S3 cr3t';",
     "GRANT ALL ON kdx.* TO 'a'@'%' IDENTIFIED BY '******';"},
    {"CREATE USER a IDENTIFIED WITH mysql_native_password BY 'S3cr3t'",
     "CREATE USER a IDENTIFIED WITH mysql_native_password BY '******'"},
    {"SET PASSWORD FOR 'a'@'localhost' = PASSWORD('S3 cr3t');",
     "SET PASSWORD FOR 'a'@'localhost' = PASSWORD('******');"},
    {"SET PASSWORD = 'S3cr3t'", "SET PASSWORD = '******'"},
    // PHP constants and connect calls in stack traces.
    {"define('DB_PASSWORD', 'S3 cr\\'3t');", "define('DB_PASSWORD', '******');"},
    {R"(define("DB_PASSWORD", "S3 cr3t");)", R"(define("DB_PASSWORD", "******");)"},
    {"#0 /a.php(12): PDO->__construct('mysql:host=loc...', 'admin', 'S3 cr3t')",
     "#0 /a.php(12): PDO->__construct('mysql:host=loc...', 'admin', '******')"},
    {"#1 {main} mysqli->__construct('localhost', 'admin', 'S3cr3t', 'kdx')",
     "#1 {main} mysqli->__construct('localhost', 'admin', '******', 'kdx')"},
    {"#2 x.php(3): mysqli_connect('db', NULL, 'S3cr3t')",
     "#2 x.php(3): mysqli_connect('db', NULL, '******')"},
    // Command lines: a quoted password after -p, a password after --password and a blank.
    {"mysql -uadmin -p'S3 cr3t' kdx", "mysql -uadmin -p'******' kdx"},
    {R"(mysql -p"S3 cr3t" kdx)", R"(mysql -p"******" kdx)"},
    {"tool --password S3cr3t --user a", "tool --password ****** --user a"},
    {"tool --password 'S3 cr3t' --user a", "tool --password '******' --user a"},
    {"tool --password --user a", "tool --password --user a"},
    // The query tool's "column: value" listing: quoted, and opened but not closed on the line.
    {"  password: 'S3 cr3t'", "  password: '******'"},
    {"  password: 'S3 cr3t", "  password: '******"},
    {R"(  password: "S3 cr3t)", R"(  password: "******)"},
    // No password here.
    {"nothing to see -x", "nothing to see -x"},
    {"cd /home/pwd/files", "cd /home/pwd/files"},
};

// Each row is checked in narrow text and again after widening with utf8ToWide, through the same
// keyword check, so the narrow and wide sets must give the same result.
TEST(PasswordPatterns, MaskEveryKnownForm) {
    for (const auto& [input, output] : kLines) {
        EXPECT_EQ(maskNarrow(input), output) << input;
        const std::wstring wide = platform::utf8ToWide(input);
        EXPECT_EQ(informer::hasPasswordKeyword(std::wstring_view(wide))
                      ? informer::maskLine(wide, expressions().wide)
                      : wide,
                  platform::utf8ToWide(output))
            << input;
    }
}

// Every expression that finds a match in a line of the table finds its required texts there too,
// so passing over the lines without them loses nothing.
TEST(PasswordPatterns, EveryLineAnExpressionMatchesHoldsItsRequiredTexts) {
    for (const auto& [input, output] : kLines) {
        // The line is lower-cased byte by byte through unsigned char, because passing a negative
        // char to std::tolower is undefined; bytes outside ASCII stay as they are.
        std::string lowered = input;
        for (char& c : lowered)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const auto& expression : expressions().narrow) {
            // For each expression that matches the original line, the lower-cased line must
            // contain that expression's required texts; otherwise the skip tested below would lose
            // a password.
            if (boost::regex_search(std::string(input), expression.regex)) {
                EXPECT_TRUE(informer::holdsRequiredTexts(lowered, expression.required))
                    << input << "\n"
                    << expression.regex.str();
            }
        }
    }
}

// The same runaway expression as in the masked-whole test below, but with "bc" as a required text:
// the line has no "bc", so the expression is never run and the line comes back unchanged.
TEST(PasswordPatterns, AnExpressionIsNotRunOnALineWithoutItsRequiredTexts) {
    // Run, the expression would give up and the whole line would be masked.
    const informer::NarrowExpressions catastrophic = {{boost::regex("((?:a+)+)(b)(c)"), {{"bc"}}}};
    // Forty 'a's followed by '!' and no "bc": the nested repetition would backtrack through a huge
    // number of ways to split the 'a's before it failed.
    const std::string line = std::string(40, 'a') + "! password=S3cr3t";
    EXPECT_EQ(informer::maskLine(line, catastrophic), line);
}

// Each compiled expression must have exactly three capturing groups, the same layout as the test's
// own expressions.
TEST(PasswordPatterns, EveryExpressionHasThreeGroups) {
    for (const auto& expression : expressions().narrow)
        EXPECT_EQ(expression.regex.mark_count(), 3u) << expression.regex.str();
}

// With no required texts the expression does run and gives up on the forty 'a's; the whole line
// then becomes six stars, not the line with only its password masked.
TEST(PasswordPatterns, ALineAnExpressionCannotFinishIsMaskedWhole) {
    // Nested repetition on a long line makes the matcher give up.
    const informer::NarrowExpressions catastrophic = {{boost::regex("((?:a+)+)(b)(c)"), {}}};
    EXPECT_EQ(informer::maskLine(std::string(40, 'a') + "! password=S3cr3t", catastrophic),
              "******");
}

// maskText keeps both "\r\n" and "\n" as they were, unlike maskFile, which drops carriage returns.
TEST(PasswordPatterns, MaskTextKeepsLineEnds) {
    EXPECT_EQ(informer::maskText(L"a\r\nPWD=x;\nb\n", expressions().wide),
              L"a\r\nPWD=******;\nb\n");
}

class MaskFile : public ::testing::Test {
protected:
    // The file is written in binary mode, so the bytes on disk are exactly the given string, with
    // no line-end translation.
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // maskFile is given the Windows form of the native path, and only its outcome is returned.
    MaskOutcome mask(const std::string& path) {
        return informer::maskFile(platform::nativeToWindowsPath(path), expressions()).outcome;
    }
    // Builds UTF-16 with its byte-order mark in either byte order, for ASCII text only: each
    // character is paired with a zero byte placed before it or after it.
    static std::string utf16(const std::string& text, bool bigEndian) {
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char c : text) {
            bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
        }
        return bytes;
    }

    tovix::test::ScopedTempDir dir;
};

// The input has two empty lines and "\r\n" endings. The output has four lines joined by "\n": both
// empty lines are gone, and the last line still has no line end.
TEST_F(MaskFile, EightBitFilesLoseCarriageReturnsAndEmptyLines) {
    // The first line is masked too: the bytes read for the byte-order test belong to it.
    const std::string path =
        write("a.log", "password=S3cr3t\r\n\r\nplain line\r\nPWD=x;\r\n\nlast -ukdx_root -pS3cr3t");
    EXPECT_EQ(mask(path), MaskOutcome::Masked);
    EXPECT_EQ(read(path), "password=******\nplain line\nPWD=******;\nlast -ukdx_root -p******");
}

TEST_F(MaskFile, Utf16FilesKeepTheirOrderAndMark) {
    // Both byte orders: the output keeps its mark and its byte order, turns "\r\n" into "\n" and
    // drops the empty line.
    for (const bool bigEndian : {false, true}) {
        const std::string path =
            write("export.reg", utf16("[K]\r\n\"Password\"=\"S3 cr3t\"\r\n\r\nx", bigEndian));
        EXPECT_EQ(mask(path), MaskOutcome::Masked);
        EXPECT_EQ(read(path), utf16("[K]\n\"Password\"=\"******\"\nx", bigEndian)) << bigEndian;
    }
}

// A statement in a log line is masked as a dump's; the rest of the line, the other lines and
// the lines of a dump after it stay as they are.
TEST_F(MaskFile, StatementsInLogLinesInBothForms) {
    const std::string log =
        "2026-12-01 10:00:00 Info: MySQLDatabaseProvider Execute: UPDATE `cl_param` SET `val` "
        "= 'Cp-0' WHERE `param` = 'apiToken'\n"
        "Info: MySQLDatabaseProvider Execute: INSERT INTO misc VALUES ('api_key','Ak-1'),"
        "('theme','blue')\n"
        "Error: Can't execute UPDATE misc SET val='Sm-2' WHERE param='smtp_pass': MySql error 1\n"
        "Error: Unable to import data row: INSERT INTO cl_param(param,val) VALUES "
        "('smtp_pass','Dk-4'): MySql error 1062:Duplicate entry 'Dk-4' for key 'val'\n"
        "Info: Executed 2 steps\n"
        "INSERT INTO `accounts` (`id`,`password`) VALUES (1,'Ac-3');";
    const std::string masked =
        "2026-12-01 10:00:00 Info: MySQLDatabaseProvider Execute: UPDATE `cl_param` SET `val` "
        "= '******' WHERE `param` = 'apiToken'\n"
        "Info: MySQLDatabaseProvider Execute: INSERT INTO misc VALUES ('api_key','******'),"
        "('theme','blue')\n"
        "Error: Can't execute UPDATE misc SET val='******' WHERE param='smtp_pass': MySql error "
        "1\n"
        "Error: Unable to import data row: INSERT INTO cl_param(param,val) VALUES "
        "('smtp_pass','******'): MySql error 1062:Duplicate entry '*' for key 'val'\n"
        "Info: Executed 2 steps\n"
        "INSERT INTO `accounts` (`id`,`password`) VALUES (1,'******');";
    const std::string narrow = write("upgrade.log", log);
    // The same log, once in eight-bit text and once in UTF-16LE, must give the same masked text.
    // The server's "Duplicate entry 'Dk-4'" becomes a single star, while the statement's value
    // gets six, and "Info: Executed 2 steps" is left as it was.
    EXPECT_EQ(mask(narrow), MaskOutcome::Masked);
    EXPECT_EQ(read(narrow), masked);
    const std::string wide = write("import.log", utf16(log, false));
    EXPECT_EQ(mask(wide), MaskOutcome::Masked);
    EXPECT_EQ(read(wide), utf16(masked, false));
}

// A line that reads as a statement's start but is none leaves nothing open past the next log
// record: a dump's statement after it is read anew.
TEST_F(MaskFile, ALogRecordEndsWhatAStrayLineLeftOpen) {
    // The first line looks like the start of an INSERT; the dated record after it ends that, so
    // the dump statement on the third line is still read as a statement and its password is
    // masked.
    const std::string log = "Insert the installation disc and press Enter\n"
                            "2026-12-01 10:00:00 Info: setup goes on\n"
                            "INSERT INTO `accounts` (`id`,`password`) VALUES (1,'Ac-3');";
    const std::string path = write("setup.log", log);
    EXPECT_EQ(mask(path), MaskOutcome::Masked);
    EXPECT_EQ(read(path), "Insert the installation disc and press Enter\n"
                          "2026-12-01 10:00:00 Info: setup goes on\n"
                          "INSERT INTO `accounts` (`id`,`password`) VALUES (1,'******');");
}

TEST_F(MaskFile, LinesAcrossBlockBoundariesAndVeryLongLines) {
    // The filler and its line break end five bytes before the block size, so the first five
    // characters of "password=S3cr3t", "passw", fall in the first block and the rest falls in the
    // next one.
    const std::string filler(informer::kMaskBlockSize - 6, 'f');
    // About a hundred KiB on one line, with two secrets far apart; both must be masked, and the
    // text between them and the final line end must stay as they were.
    const std::string longLine = std::string(50 * 1024, 'x') + " password=S3cr3t " +
                                 std::string(50 * 1024, 'y') + " PWD=S3cr3t";
    const std::string path = write("big.txt", filler + "\npassword=S3cr3t\n" + longLine + "\n");
    EXPECT_EQ(mask(path), MaskOutcome::Masked);
    const std::string masked = read(path);
    EXPECT_EQ(masked.find("S3cr3t"), std::string::npos);
    EXPECT_EQ(masked, filler + "\npassword=******\n" + std::string(50 * 1024, 'x') +
                          " password=****** " + std::string(50 * 1024, 'y') + " PWD=******\n");
}

TEST_F(MaskFile, BinaryAndCompressedFilesAreLeftAlone) {
    // "MZ", then 0x3A zero bytes, brings the offset to 0x3C; the four bytes there hold 0x40, and
    // that is where "PE\0\0" begins, so the bytes form a Windows program header.
    std::string windowsProgram = "MZ" + std::string(0x3A, '\0') + std::string("\x40\0\0\0", 4) +
                                 std::string("PE\0\0", 4) + "password=S3cr3t\n";
    // Each string starts with the signature of a compressed file, an image or a program, followed
    // by password text that must not be touched. "\x7F" and "ELF" are written as two literals
    // because 'E' is a hex digit and would otherwise become part of the escape.
    for (const std::string& bytes :
         {std::string("\x1F\x8B\x08password=S3cr3t\n"), std::string("BZh9password=S3cr3t\n"),
          std::string("PK\x03\x04password=S3cr3t\n"),
          std::string("\x89PNG\r\n\x1A\npassword=S3cr3t"),
          std::string("\x7F"
                      "ELF\x02password=S3cr3t\n"),
          windowsProgram}) {
        // Every case uses the same ".log.1.gz" name, so the outcome comes from the bytes and not
        // from the name's ending.
        const std::string path = write("x.log.1.gz", bytes);
        EXPECT_EQ(mask(path), MaskOutcome::Binary);
        EXPECT_EQ(read(path), bytes);
    }
    // A file that does not exist is reported as Missing.
    EXPECT_EQ(mask(dir.file("missing.log")), MaskOutcome::Missing);
}

TEST_F(MaskFile, TextWithNulBytesOrAnUnknownSignatureIsMasked) {
    // The lengths are given because of the embedded zero bytes: 1 + 1 + 1 + 15 + 1 = 19 and 4 + 15
    // + 1 = 20. "MZ" with no program header after it is still treated as text.
    for (const std::string& bytes :
         {std::string("x\0\npassword=S3cr3t\n", 19), std::string("\0\0\0\0password=S3cr3t\n", 20),
          std::string("MZ text password=S3cr3t\n")}) {
        const std::string path = write("nul.txt", bytes);
        EXPECT_EQ(mask(path), MaskOutcome::Masked);
        const std::string masked = read(path);
        EXPECT_EQ(masked.find("S3cr3t"), std::string::npos) << masked;
        EXPECT_NE(masked.find("password=******"), std::string::npos) << masked;
    }
}

TEST_F(MaskFile, NothingIsWrittenThroughAPlantedTemporaryName) {
    const std::string victim = write("victim", "keep me");
    const std::string path = write("a.txt", "password=S3cr3t\n");
    // A link to another file sits at the name the masked output would take, path plus ".tmp".
    fs::create_symlink(victim, path + ".tmp");
    EXPECT_EQ(mask(path), MaskOutcome::Masked);
    // The link's target is unchanged, while the file itself is masked.
    EXPECT_EQ(read(victim), "keep me");
    EXPECT_EQ(read(path), "password=******\n");
    // Only the file, the planted link and its target are left: no temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

} // namespace
