// A table-XML import, run as an administrator runs it, of the panel's tables that hold secrets,
// each with a row the server refuses (a key equal to another, or to another but for its case,
// the secret itself then quoted by the server): no piece of a secret reaches
// the log's lines or the console, whether the file is UTF-8 or UTF-16.
#include "platform/text.h"
#include "tests/switch_services/switch_machine.h"

namespace {

using switch_test::SwitchOnAMachine;
using tovix::test::ProgramRun;

// Ten tables whose keys make each second row of kTables clash with the first: a repeated primary
// key (misc, cl_param, longtaskparams, ServiceNodeConfiguration, apsInstancesParameters, dsn,
// password_secrets, accounts) or a unique index (ApsTokens, secret_keys) given a value differing
// only in case.
const char kSecretTablesSchema[] = R"xml(<tovixdb version="7.6">
 <table name="misc">
  <column name="param" type="varchar(100)" null="NO" default="" extra=""/>
  <column name="val" type="text" null="YES" default="" extra=""/>
  <index key_name="PRIMARY" column_name="param" non_unique="0" Collation="A"/>
 </table>
 <table name="cl_param">
  <column name="cl_id" type="int(11)" null="NO" default="" extra=""/>
  <column name="param" type="varchar(100)" null="NO" default="" extra=""/>
  <column name="val" type="text" null="YES" default="" extra=""/>
  <index key_name="PRIMARY" column_name="cl_id" non_unique="0" Collation="A"/>
  <index key_name="PRIMARY" column_name="param" non_unique="0" Collation="A"/>
 </table>
 <table name="longtaskparams">
  <column name="task_id" type="int(11)" null="NO" default="" extra=""/>
  <column name="param" type="varchar(100)" null="NO" default="" extra=""/>
  <column name="val" type="text" null="YES" default="" extra=""/>
  <index key_name="PRIMARY" column_name="task_id" non_unique="0" Collation="A"/>
  <index key_name="PRIMARY" column_name="param" non_unique="0" Collation="A"/>
 </table>
 <table name="ServiceNodeConfiguration">
  <column name="id" type="int(11)" null="NO" default="" extra=""/>
  <column name="section" type="varchar(64)" null="NO" default="" extra=""/>
  <column name="name" type="varchar(100)" null="NO" default="" extra=""/>
  <column name="value" type="text" null="YES" default="" extra=""/>
  <index key_name="PRIMARY" column_name="id" non_unique="0" Collation="A"/>
 </table>
 <table name="apsInstancesParameters">
  <column name="instance_id" type="int(11)" null="NO" default="" extra=""/>
  <column name="name" type="varchar(100)" null="NO" default="" extra=""/>
  <column name="value" type="text" null="YES" default="" extra=""/>
  <index key_name="PRIMARY" column_name="instance_id" non_unique="0" Collation="A"/>
  <index key_name="PRIMARY" column_name="name" non_unique="0" Collation="A"/>
 </table>
 <table name="dsn">
  <column name="id" type="int(11)" null="NO" default="" extra=""/>
  <column name="cstring" type="text" null="YES" default="" extra=""/>
  <index key_name="PRIMARY" column_name="id" non_unique="0" Collation="A"/>
 </table>
 <table name="password_secrets">
  <column name="id" type="int(11)" null="NO" default="" extra=""/>
  <column name="secret" type="varchar(255)" null="NO" default="" extra=""/>
  <index key_name="PRIMARY" column_name="id" non_unique="0" Collation="A"/>
 </table>
 <table name="ApsTokens">
  <column name="id" type="int(11)" null="NO" default="" extra=""/>
  <column name="token" type="varchar(255)" null="YES" default="" extra=""/>
  <index key_name="PRIMARY" column_name="id" non_unique="0" Collation="A"/>
  <index key_name="unique_token" column_name="token" non_unique="0" Collation="A"/>
 </table>
 <table name="secret_keys">
  <column name="key_id" type="int(11)" null="NO" default="" extra=""/>
  <column name="key" type="varchar(64)" null="YES" default="" extra=""/>
  <index key_name="PRIMARY" column_name="key_id" non_unique="0" Collation="A"/>
  <index key_name="unique_key" column_name="key" non_unique="0" Collation="A"/>
 </table>
 <table name="accounts">
  <column name="id" type="int(11)" null="NO" default="" extra=""/>
  <column name="login" type="varchar(64)" null="NO" default="" extra=""/>
  <column name="password" type="varchar(255)" null="YES" default="" extra=""/>
  <index key_name="PRIMARY" column_name="id" non_unique="0" Collation="A"/>
 </table>
</tovixdb>)xml";

// A table's rows: one the server takes and one it refuses, and the secrets they hold.
struct SecretTable {
    // The table's name, used both in the data file and in the select and log checks.
    const char* name;
    // Two row elements joined by a newline; dataFile puts them between the table's tags unchanged.
    const char* rows; // the row elements
    // Every text that must not appear in the log or output; where a value is split by EMOJI, the
    // pieces on either side are listed instead.
    std::vector<std::string> secrets;
};

// A character outside the basic plane: a surrogate pair in a UTF-16 file.
#define EMOJI "\xF0\x9F\x98\x80"

// The order of the rows matters: the first row of each table is the one expected to be taken, so
// its value must not clash with anything earlier.
const std::vector<SecretTable> kTables = {
    {"misc",
     R"(<row><field name="param" value="smtp_password"/><field name="val" value="Mi-7Kq2-Wd"/></row>
<row><field name="param" value="SMTP_PASSWORD"/><field name="val" value="Mi-9Xr4-Lp"/></row>)",
     {"Mi-7Kq2-Wd", "Mi-9Xr4-Lp"}},
    {"cl_param",
     R"(<row><field name="cl_id" value="1"/><field name="param" value="api_key"/><field name="val" value="Cp-3Hn8-Qs"/></row>
<row><field name="cl_id" value="1"/><field name="param" value="API_KEY"/><field name="val" value="Cp-5Tb1-Zm"/></row>)",
     {"Cp-3Hn8-Qs", "Cp-5Tb1-Zm"}},
    {"longtaskparams",
     R"(<row><field name="task_id" value="7"/><field name="param" value="db_password"/><field name="val" value="Lt-2Vc6-Ny"/></row>
<row><field name="task_id" value="7"/><field name="param" value="DB_Password"/><field name="val" value="Lt-8Gf3-Ke"/></row>)",
     {"Lt-2Vc6-Ny", "Lt-8Gf3-Ke"}},
    {"ServiceNodeConfiguration",
     R"(<row><field name="id" value="1"/><field name="section" value="mail"/><field name="name" value="relay_password"/><field name="value" value="Sn-4Jw9-Rt"/></row>
<row><field name="id" value="1"/><field name="section" value="mail"/><field name="name" value="smtp_pass"/><field name="value" value="Sn-6Pd)" EMOJI
     R"(2-Xa"/></row>)",
     {"Sn-4Jw9-Rt", "Sn-6Pd", "2-Xa"}},
    {"apsInstancesParameters",
     R"(<row><field name="instance_id" value="3"/><field name="name" value="admin_password"/><field name="value" value="Ap-1Zs7-Uh"/></row>
<row><field name="instance_id" value="3"/><field name="name" value="ADMIN_PASSWORD"/><field name="value" value="Ap-7Mc4-Fo"/></row>)",
     {"Ap-1Zs7-Uh", "Ap-7Mc4-Fo"}},
    {"dsn",
     R"(<row><field name="id" value="1"/><field name="cstring" value="DSN=panel;UID=admin;PWD=Ds-5Ye3-Bi"/></row>
<row><field name="id" value="1"/><field name="cstring" value="DSN=x;UID=u;PWD=Ds-)" EMOJI
     R"(8Wq1-Jn"/></row>)",
     {"Ds-5Ye3-Bi", "8Wq1-Jn"}},
    {"password_secrets",
     R"(<row><field name="id" value="1"/><field name="secret" value="Ps-6Rk2-Ca"/></row>
<row><field name="id" value="1"/><field name="secret" value="Ps-3Lv9-Ge"/></row>)",
     {"Ps-6Rk2-Ca", "Ps-3Lv9-Ge"}},
    {"ApsTokens",
     R"(<row><field name="id" value="1"/><field name="token" value="At-9Dn5-Hw"/></row>
<row><field name="id" value="2"/><field name="token" value="AT-9DN5-HW"/></row>)",
     {"At-9Dn5-Hw", "AT-9DN5-HW"}},
    {"secret_keys",
     R"(<row><field name="key_id" value="1"/><field name="key" value="Sk-2Fp7-Ty"/></row>
<row><field name="key_id" value="2"/><field name="key" value="SK-2FP7-TY"/></row>)",
     {"Sk-2Fp7-Ty", "SK-2FP7-TY"}},
    {"accounts",
     R"(<row><field name="id" value="1"/><field name="login" value="anna"/><field name="password" value="Ac-8Nb3-Ps"/></row>
<row><field name="id" value="1"/><field name="login" value="bob"/><field name="password" value="Ac-4Hy6-Dk"/></row>)",
     {"Ac-8Nb3-Ps", "Ac-4Hy6-Dk"}},
};

// The same text serves both files; only the declared encoding differs, and utf16leWithMark
// converts the bytes afterwards.
std::string dataFile(const std::string& encoding) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n<tovixdb>\n";
    for (const auto& table : kTables)
        xml += std::string("<table name=\"") + table.name + "\">\n" + table.rows + "\n</table>\n";
    return xml + "</tovixdb>\n";
}

// Turns UTF-8 text into UTF-16 little-endian bytes with a byte order mark, so the import sees a
// true UTF-16 file, surrogate pairs included.
std::string utf16leWithMark(const std::string& utf8) {
    // FF FE is the little-endian byte order mark.
    std::string bytes = "\xFF\xFE";
    for (const wchar_t c : platform::utf8ToWide(utf8)) {
        // Writes one 16-bit unit, low byte first.
        const auto unit = [&bytes](unsigned value) {
            bytes += static_cast<char>(value & 0xFF);
            bytes += static_cast<char>(value >> 8);
        };
        const auto code = static_cast<unsigned>(c);
        // A code above the basic plane is split into a pair: for 0x10437, 0x437 >> 10 is 1, giving
        // D801, and 0x437 & 0x3FF is 0x37, giving DC37.
        if (code >= 0x10000) {
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            // Codes below 0x10000 fit in one unit as they are.
            unit(code);
        }
    }
    return bytes;
}

// The first 4-character piece of one of the secrets the text holds; empty when none.
std::string pieceOf(const std::string& text, const std::vector<std::string>& secrets) {
    // Every 4-character window of each secret is tried, so a secret of 10 characters gives 7
    // windows; a secret shorter than 4 gives none and never matches.
    for (const auto& secret : secrets)
        for (std::size_t at = 0; at + 4 <= secret.size(); ++at)
            if (text.find(secret.substr(at, 4)) != std::string::npos)
                return secret.substr(at, 4);
    // Empty means no window of any secret was found; the tests compare against "" so a failure
    // prints the piece found.
    return {};
}

// Gathers the secrets of all tables, since a leak of one table's secret into another's message
// counts too.
std::string pieceOfASecret(const std::string& text) {
    std::vector<std::string> secrets;
    for (const auto& table : kTables)
        secrets.insert(secrets.end(), table.secrets.begin(), table.secrets.end());
    return pieceOf(text, secrets);
}

// Shares one import routine between the two tests; the schema and data change while the checks
// stay with each test.
class ImportOfSecretTables : public SwitchOnAMachine {
protected:
    // Imports the data that dataFile(encoding) gives into the tables of the schema, from a UTF-8
    // and from a UTF-16 file, each with a log of its own; check sees the run and its log.
    template <typename DataFile, typename Check>
    void importInBothEncodings(const char* schemaText, DataFile dataFile, Check check) {
        // The schema is plain ASCII, so it is written once as text and used by both runs.
        const std::string schema = files_.file("schema.xml");
        std::ofstream(schema) << schemaText;
        // dataFile is called with "UTF-16" before conversion, so the XML declaration matches the
        // bytes the file holds.
        const std::pair<const char*, std::string> files[] = {
            {"UTF-8", dataFile("UTF-8")},
            {"UTF-16", utf16leWithMark(dataFile("UTF-16"))},
        };
        for (const auto& [encoding, bytes] : files) {
            SCOPED_TRACE(encoding);
            // Empties the logs folder before each run, so lines from the UTF-8 import do not stay
            // beside those of the UTF-16 one.
            for (const auto& entry : std::filesystem::directory_iterator(root() + "/admin/logs"))
                std::filesystem::remove(entry.path());
            const std::string data = files_.file(std::string("data-") + encoding + ".xml");
            // Written in binary, so the UTF-16 bytes and the mark reach the file unchanged.
            std::ofstream(data, std::ios::binary) << bytes;
            const ProgramRun imported =
                schemalift({"--import", "--schema-file=" + schema, "--data-file=" + data});
            // check gets both the program's console output and the upgrade log, since a secret
            // must stay out of both.
            check(imported, upgradeLog());
        }
    }
};

// Each table's second row is refused by the server with its values quoted; the test expects the
// program to mask them while keeping the rest of the message.
TEST_F(ImportOfSecretTables, LeavesNoPieceOfASecretInTheLogOrOnTheConsole) {
    importInBothEncodings(
        kSecretTablesSchema, dataFile, [&](const ProgramRun& imported, const std::string& log) {
            // Each table took its first row and refused its second, and said so.
            for (const auto& table : kTables) {
                // One row per table: the first was taken and the clashing second was not.
                EXPECT_EQ(admin().value(std::string("select count(*) from `") + table.name + "`"),
                          "1")
                    << table.name;
                // The log names each refused row's table, so masking must not remove the
                // statement's start.
                EXPECT_NE(log.find(std::string("Unable to import data row: INSERT INTO `") +
                                   table.name + "`"),
                          std::string::npos)
                    << table.name << "\n"
                    << log;
            }
            // Any 4-character window of any secret counts as a leak, so partial masking fails too.
            EXPECT_EQ(pieceOfASecret(log), "") << log;
            EXPECT_EQ(pieceOfASecret(imported.output), "") << imported.output;
            // What is not secret stays: the names of the settings.
            EXPECT_NE(log.find("('smtp_password','*')"), std::string::npos) << log;
            // The dsn connection string keeps its keys; only the value after PWD= becomes "*".
            EXPECT_NE(log.find("PWD=*"), std::string::npos) << log;
            // A short secret value (an id of secret_keys) is not cut out of the error's number.
            EXPECT_NE(log.find("`secret_keys`(`key_id`,`key`) VALUES ('*','*'): MySql error 1062:"),
                      std::string::npos)
                << log;
        });
}

// dsn here has a unique connection string, so a row differing only in case is refused as a
// duplicate, and TmplData's second db_password row repeats the primary key but for case.
const char kSettingsAndConnectionsSchema[] = R"xml(<tovixdb version="7.6">
 <table name="dsn">
  <column name="id" type="int(11)" null="NO" default="" extra=""/>
  <column name="cstring" type="varchar(255)" null="YES" default="" extra=""/>
  <index key_name="PRIMARY" column_name="id" non_unique="0" Collation="A"/>
  <index key_name="unique_cstring" column_name="cstring" non_unique="0" Collation="A"/>
 </table>
 <table name="TmplData">
  <column name="tmpl_id" type="int(11)" null="NO" default="" extra=""/>
  <column name="element" type="varchar(255)" null="NO" default="" extra=""/>
  <column name="value" type="text" null="YES" default="" extra=""/>
  <index key_name="PRIMARY" column_name="tmpl_id" non_unique="0" Collation="A"/>
  <index key_name="PRIMARY" column_name="element" non_unique="0" Collation="A"/>
 </table>
</tovixdb>)xml";

// A connection string in each form its users write, as the row holds it and as the data file
// writes it.
struct ConnectionRow {
    // The bytes the column must hold after import.
    std::string value;
    // The same value with XML escapes where the attribute needs them (tab, double and single
    // quotes).
    std::string written;
};
// Spaces and tabs around the key, a lower-case key, quoted values holding ";" and a braced value
// with a doubled closing brace all test where the masked value begins and ends.
const ConnectionRow kConnectionRows[] = {
    {"DSN=panel;UID=admin;PWD=Dz-1Kq7-Wa", "DSN=panel;UID=admin;PWD=Dz-1Kq7-Wa"},
    {"DSN=panel;PWD = Dz-2Lp3-Xb;UID=u", "DSN=panel;PWD = Dz-2Lp3-Xb;UID=u"},
    {"DSN=panel;PWD\t=Dz-3Mn8-Yc", "DSN=panel;PWD&#9;=Dz-3Mn8-Yc"},
    {"DSN=panel; Pwd =Dz-4Nr2-Zd", "DSN=panel; Pwd =Dz-4Nr2-Zd"},
    {"Server=h;Password=\"a;Dz-5Ps6-Ae\";Db=d", "Server=h;Password=&quot;a;Dz-5Ps6-Ae&quot;;Db=d"},
    {"Server=h;Password='a;Dz-6Qt1-Bf';Db=d", "Server=h;Password=&apos;a;Dz-6Qt1-Bf&apos;;Db=d"},
    {"Server=h;Password = {a;Dz-7Ru5-Cg}};x};Db=d", "Server=h;Password = {a;Dz-7Ru5-Cg}};x};Db=d"},
};
// Refused: the key of the fifth row but for its case, which the server quotes.
const char kRefusedConnection[] = "SERVER=H;PASSWORD=&quot;A;DZ-5PS6-AE&quot;;DB=D";

// Compares stored values as hex so whitespace, quotes and braces are checked byte for byte; "A"
// gives "41".
std::string hexOf(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : bytes) {
        // The cast to unsigned char keeps bytes above 0x7F from indexing with a negative value.
        hex += kDigits[static_cast<unsigned char>(c) >> 4];
        hex += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return hex;
}

// The file holds seven taken connection rows with ids 1 to 7, one refused row, and three TmplData
// rows.
std::string settingsAndConnectionsFile(const std::string& encoding) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n<tovixdb>\n";
    xml += "<table name=\"dsn\">\n";
    // Ids start at 1, matching the ids the test later selects.
    int id = 0;
    for (const auto& row : kConnectionRows)
        xml += "<row><field name=\"id\" value=\"" + std::to_string(++id) +
               "\"/><field name=\"cstring\" value=\"" + row.written + "\"/></row>\n";
    // Id 8 is new, so this row is refused only through the unique index on cstring.
    xml += "<row><field name=\"id\" value=\"8\"/><field name=\"cstring\" value=\"" +
           std::string(kRefusedConnection) + "\"/></row>\n</table>\n";
    xml += R"(<table name="TmplData">
<row><field name="tmpl_id" value="1"/><field name="element" value="php_version"/><field name="value" value="8.2"/></row>
<row><field name="tmpl_id" value="1"/><field name="element" value="db_password"/><field name="value" value="Tm-3Jx8-Vq"/></row>
<row><field name="tmpl_id" value="1"/><field name="element" value="DB_PASSWORD"/><field name="value" value="Tm-6Ky2-Wr"/></row>
</table>
</tovixdb>
)";
    return xml;
}

// Checks masking across every connection string form and in a settings table other than those of
// the first test.
TEST_F(ImportOfSecretTables, ConnectionStringsInEveryFormAndSettingsRowsOfAnyTable) {
    // Quoted and braced values count as secret from the quote or brace on, so "a;" and "}};x"
    // belong to them.
    const std::vector<std::string> secrets = {
        "Dz-1Kq7-Wa",   "Dz-2Lp3-Xb",       "Dz-3Mn8-Yc",   "Dz-4Nr2-Zd", "a;Dz-5Ps6-Ae",
        "a;Dz-6Qt1-Bf", "a;Dz-7Ru5-Cg}};x", "A;DZ-5PS6-AE", "Tm-3Jx8-Vq", "Tm-6Ky2-Wr"};
    importInBothEncodings(
        kSettingsAndConnectionsSchema, settingsAndConnectionsFile,
        [&](const ProgramRun& imported, const std::string& log) {
            // The refused connection's upper-case secret is listed too, as the server quotes it in
            // the duplicate entry message.
            EXPECT_EQ(pieceOf(log, secrets), "") << log;
            EXPECT_EQ(pieceOf(imported.output, secrets), "") << imported.output;
            // Each row taken keeps its value byte for byte; the refused ones are said to be.
            int id = 0;
            // Ids follow the order of kConnectionRows, as in settingsAndConnectionsFile.
            for (const auto& row : kConnectionRows)
                EXPECT_EQ(admin().value("select hex(cstring) from dsn where id = " +
                                        std::to_string(++id)),
                          hexOf(row.value))
                    << row.value;
            // Seven rows: the eighth was refused.
            EXPECT_EQ(admin().value("select count(*) from dsn"), "7");
            // The first db_password row stays; the one differing only in case was refused.
            EXPECT_EQ(admin().value("select value from TmplData where element = 'db_password'"),
                      "Tm-3Jx8-Vq");
            // Both the value in the statement and the server's quoted duplicate entry are masked,
            // while the statement's other keys stay.
            EXPECT_NE(log.find("Can't execute INSERT INTO `dsn`(`id`,`cstring`) VALUES "
                               "('8','SERVER=H;PASSWORD=*;DB=D'): MySql error 1062:Duplicate entry "
                               "'*' for key"),
                      std::string::npos)
                << log;
            // TmplData's refusal is reported even though its table holds settings rather than
            // connections.
            EXPECT_NE(log.find("Unable to import data row: INSERT INTO `TmplData`"),
                      std::string::npos)
                << log;
            // What is not secret stays.
            for (const char* kept :
                 {"PWD = *;UID=u", "PWD\t=*'", " Pwd =*'", "Password=*;Db=d", "Password = *;Db=d",
                  "('1','php_version','8.2')", "('1','db_password','*')"})
                EXPECT_NE(log.find(kept), std::string::npos) << kept << "\n" << log;
        });
}

} // namespace
