// Table XML export and import through the MySQL provider against the private test server.
#include "database/binary_text.h"
#include "database/jet_counters.h"
#include "database/table_xml.h"
#include "database/vdatabase.h"
#include "database/xml/sax_xml_writer.h"
#include "database/xml/tests/xml_test_files.h"
#include "database/xml/vxml.h"
#include "platform/text.h"
#include "provider_fixture.h"

#include <gtest/gtest.h>
#include <mysql.h>

#include <algorithm>
#include <cwchar>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

namespace tovix::test {
namespace {

// The parameter table and a table with keys of several columns, as a schema file has them.
const std::string kSchema = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<tovixdb version="7.6">
 <table name="misc">
  <column name="param" type="varchar(245)" null="NO" default="" extra=""/>
  <column name="val" type="varchar(255)" null="YES" default="" extra=""/>
  <index key_name="PRIMARY" column_name="param" non_unique="0" Collation="A"/>
 </table>
 <table name="domains">
  <column name="id" type="int(10) unsigned" null="NO" extra="auto_increment"/>
  <column name="name" type="varchar(255)" null="NO" default="none"/>
  <column name="cl_id" type="int(10)" null="YES" default="0" platform="WIN"/>
  <column name="created" type="timestamp" null="NO" default="CURRENT_TIMESTAMP"/>
  <column name="unix_only" type="int" platform="win"/>
  <index key_name="owner" column_name="cl_id" non_unique="1" Collation="A"/>
  <index key_name="PRIMARY" column_name="id" non_unique="0" Collation="A"/>
  <index key_name="owner" column_name="name"/>
  <index key_name="Name" column_name="name" non_unique="0" Collation="A"/>
  <index key_name="ignored" column_name="name" platform="LIN"/>
 </table>
 <table name="not_here" platform="win">
  <column name="id" type="int"/>
 </table>
</tovixdb>
)xml";

const std::wstring kMiscStatement =
    L"CREATE TABLE `misc`(`param` varchar(245) NOT NULL ,`val` varchar(255) ,"
    L"PRIMARY KEY  (`param` ASC) ) ENGINE=InnoDB DEFAULT CHARSET=utf8";
const std::wstring kDomainsStatement =
    L"CREATE TABLE `domains`(`id` int(10) unsigned NOT NULL auto_increment,"
    L"`name` varchar(255) NOT NULL default 'none' ,`cl_id` int(10) default '0' ,"
    L"`created` timestamp NOT NULL default CURRENT_TIMESTAMP ,"
    L"UNIQUE KEY `Name`(`name` ASC) ,PRIMARY KEY  (`id` ASC) ,"
    L"KEY `owner`(`cl_id` ASC, `name` DESC) ) ENGINE=InnoDB DEFAULT CHARSET=utf8";

// Values that XML and SQL both have to carry unchanged.
const std::vector<std::string> kTrickyValues = {
    "",
    "it's \"quoted\"",
    "back\\slash",
    "line\nbreak\r\nand\rreturn",
    "tab\there",
    "<tag attr=\"&amp;\">&</tag>",
    "caf\xC3\xA9 \xE2\x82\xAC \xD0\x96",
    "  spaces  ",
};

class TableXmlTest : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        schemaFile = files.write("kdxdb.xml", kSchema);
    }

    // Imports the schema file into the database through a provider of its own.
    void importSchema(const std::string& database, bool createDatabase = false,
                      const std::wstring& schema = L"") {
        const auto& server = mariaDbServer();
        MySQLDatabaseProvider importer;
        importer.ImportSchema(schema.empty() ? schemaFile : schema, w(server.host), w(database),
                              w(server.login), w(server.password), static_cast<int>(server.port),
                              L"", createDatabase, L"", L"");
    }
    void importData(const std::string& database, const std::wstring& dataFile) {
        const auto& server = mariaDbServer();
        MySQLDatabaseProvider importer;
        importer.ImportData(dataFile, w(server.host), w(database), w(server.login),
                            w(server.password), static_cast<int>(server.port), L"");
    }
    std::vector<Row> rows(const std::string& database, const std::string& table,
                          const std::string& order) {
        AdminConnection connection(database);
        return connection.rows("select * from `" + table + "` order by " + order);
    }
    void fillMisc() {
        importSchema(databaseName());
        for (size_t i = 0; i < kTrickyValues.size(); ++i) {
            MYSQL* handle = admin().handle();
            std::string escaped(2 * kTrickyValues[i].size() + 1, '\0');
            escaped.resize(mysql_real_escape_string(handle, escaped.data(), kTrickyValues[i].data(),
                                                    kTrickyValues[i].size()));
            admin().execute("insert into misc values ('p" + std::to_string(i) + "', '" + escaped +
                            "')");
        }
        admin().execute("insert into misc values ('null', NULL)");
    }

    bool loggedAtError(const std::wstring& fragment) const {
        for (const auto& message : log->messages())
            if (message.level == LogLevel::Error &&
                message.text.find(fragment) != std::wstring::npos)
                return true;
        return false;
    }

    XmlFiles files;
    std::wstring schemaFile;
};

TEST_F(TableXmlTest, SchemaStatementsAreBuiltExactlyFromTheTableElements) {
    log->clear();
    importSchema(databaseName());
    EXPECT_TRUE(log->has(L"MySQLDatabaseProvider Execute: " + kMiscStatement));
    EXPECT_TRUE(log->has(L"MySQLDatabaseProvider Execute: " + kDomainsStatement));
    EXPECT_TRUE(log->has(L"MySQLDatabaseProvider Execute: DROP TABLE IF EXISTS `misc`"));
    EXPECT_FALSE(log->contains(L"not_here")) << "a platform in small letters does not apply";
    EXPECT_EQ(admin().value("select count(*) from information_schema.tables where "
                            "table_schema = database()"),
              "3"); // misc, domains, ms_jet_counter
    EXPECT_EQ(admin().rows("select id, val from ms_jet_counter"), (std::vector<Row>{{"1", "0"}}));
}

TEST_F(TableXmlTest, DomExportAndImportKeepEveryValueNullApartFromEmpty) {
    fillMisc();
    XmlDocument document = vxmlLoadXML(L"<tovixdb version=\"7.6\"/>");
    provider->exportTable(document, L"misc");
    provider->exportTable(document, L"ms_jet_counter"); // never exported
    const std::wstring dataFile = files.path("misc.xml");
    vxmlSave(document, dataFile);

    XmlNode nullField = vxmlSelectSingleNode(document.node(), L"//field[../field[@value='null']]"
                                                              L"[@name='val']");
    ASSERT_TRUE(nullField);
    EXPECT_EQ(vxmlGetAttribute(nullField, L"isnull", L""), L"true");
    EXPECT_EQ(vxmlGetAttribute(nullField, L"value", L"(none)"), L"(none)");
    EXPECT_EQ(document.documentElement().childNodes().length(), 1);

    ScratchDatabase other;
    importSchema(other.name());
    importData(other.name(), dataFile);
    EXPECT_EQ(rows(other.name(), "misc", "param"), rows(databaseName(), "misc", "param"));

    // A second export into the same document adds the rows to the table element and moves it
    // behind the tables exported since.
    provider->exportTable(document, L"domains");
    provider->exportTable(document, L"misc");
    const XmlNodeList tables = document.documentElement().childNodes();
    ASSERT_EQ(tables.length(), 2);
    EXPECT_EQ(vxmlGetAttribute(tables.item(0), L"name", L""), L"domains");
    XmlNode table = tables.item(1);
    EXPECT_EQ(vxmlGetAttribute(table, L"name", L""), L"misc");
    EXPECT_EQ(table.childNodes().length(), 2 * static_cast<int>(kTrickyValues.size() + 1));
}

TEST_F(TableXmlTest, WholeDatabaseStreamsIntoAFileAndLoadsIntoAnotherDatabase) {
    fillMisc();
    admin().execute("insert into domains (name, cl_id) values ('a.example', NULL), "
                    "('b.example', 7)");
    admin().execute("create table empty_one (id int)");
    const std::wstring dataFile = files.path("export.xml");
    exportDatabase(*provider, dataFile);

    const std::string written = files.read("export.xml");
    EXPECT_EQ(written.find("ms_jet_counter"), std::string::npos);
    EXPECT_NE(written.find("<tovixdb version=\"7.6\">"), std::string::npos);
    EXPECT_NE(written.find("<table name=\"empty_one\"/>"), std::string::npos);

    // The DOM form of the whole database holds the same tables.
    XmlDocument document = vxmlLoadXML(L"<tovixdb version=\"7.6\"/>");
    provider->exportAllTables(document);
    const XmlNodeList tables = document.documentElement().childNodes();
    EXPECT_EQ(tables.length(), 3);
    EXPECT_FALSE(vxmlFindElement(tables, L"table", L"ms_jet_counter"));
    EXPECT_EQ(vxmlFindElement(tables, L"table", L"empty_one").childNodes().length(), 0);

    ScratchDatabase other;
    importSchema(other.name());
    AdminConnection(other.name()).execute("create table empty_one (id int)");
    AdminConnection(other.name()).execute("insert into empty_one values (1)");
    importData(other.name(), dataFile);
    EXPECT_EQ(rows(other.name(), "misc", "param"), rows(databaseName(), "misc", "param"));
    EXPECT_EQ(rows(other.name(), "domains", "id"), rows(databaseName(), "domains", "id"));
    EXPECT_TRUE(rows(other.name(), "empty_one", "id").empty()) << "the table was emptied";
    // Each import seeds the counter again; its own row counts among the ids it knows.
    EXPECT_EQ(AdminConnection(other.name()).rows("select id, val from ms_jet_counter"),
              (std::vector<Row>{{"2", "0"}}));
}

TEST_F(TableXmlTest, DataImportFollowsThePlatformFilterAndJoinsValueWithText) {
    importSchema(databaseName());
    const auto dataFile = files.write("data.xml", R"xml(<other>
 <table name="misc">
  <row><field name="param" value="joined"/><field name="val" value="attr-">text<![CDATA[&more]]></field></row>
  <row platform="win"><field name="param" value="row-not-here"/></row>
  <row><field name="param" value="partial"/><field name="val" value="x" platform="LIN"/></row>
  <row><field name="param" value="isnull-case"/><field name="val" isnull="TRUE" value="kept"/></row>
  <row><field name="param" value="null"/><field name="val" isnull="true" value="dropped"/></row>
 </table>
 <table name="domains" platform="LIN"><row><field name="name" value="skipped"/></row></table>
</other>)xml");
    importData(databaseName(), dataFile);
    EXPECT_EQ(rows(databaseName(), "misc", "param"), (std::vector<Row>{{"isnull-case", "kept"},
                                                                       {"joined", "attr-text&more"},
                                                                       {"null", std::nullopt},
                                                                       {"partial", std::nullopt}}));
}

TEST_F(TableXmlTest, ARefusedRowIsLoggedAtErrorAndTheNextRowIsInserted) {
    importSchema(databaseName());
    const auto dataFile = files.write("dup.xml", R"xml(<tovixdb><table name="misc">
 <row><field name="param" value="a"/></row>
 <row><field name="param" value="a"/><field name="val" value="second"/></row>
 <row><field name="param" value="b"/></row>
</table></tovixdb>)xml");
    log->clear();
    importData(databaseName(), dataFile);
    EXPECT_EQ(rows(databaseName(), "misc", "param"),
              (std::vector<Row>{{"a", std::nullopt}, {"b", std::nullopt}}));
    EXPECT_TRUE(loggedAtError(L"Unable to import data row: INSERT INTO `misc`(`param`,`val`) "
                              L"VALUES ('a','second')(MySQLDataImporter::endElement"));
}

TEST_F(TableXmlTest, RowsGoInBatchesAndARefusedBatchLeavesOutOnlyTheRefusedRow) {
    importSchema(databaseName());
    const auto dataFile = files.write("batch.xml", R"xml(<tovixdb><table name="misc">
 <row><field name="param" value="a"/><field name="val" value="1"/></row>
 <row><field name="param" value="b"/><field name="val" value="2"/></row>
 <row><field name="param" value="a"/><field name="val" value="3"/></row>
 <row><field name="param" value="c"/><field name="val" value="4"/></row>
</table></tovixdb>)xml");
    log->clear();
    importData(databaseName(), dataFile);
    EXPECT_EQ(rows(databaseName(), "misc", "param"),
              (std::vector<Row>{{"a", "1"}, {"b", "2"}, {"c", "4"}}));
    EXPECT_TRUE(log->has(L"MySQLDatabaseProvider Execute: INSERT INTO `misc`(`param`,`val`) "
                         L"VALUES ('a','1'),('b','2'),('a','3'),('c','4')"));
    std::vector<std::wstring> refused;
    for (const auto& message : log->messages())
        if (message.level == LogLevel::Error)
            refused.push_back(message.text);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find(L"Unable to import data row: INSERT INTO `misc`(`param`,`val`) "
                              L"VALUES ('a','3')(MySQLDataImporter::endElement"),
              std::wstring::npos)
        << refused[0];
}

TEST_F(TableXmlTest, PasswordColumnsAreMaskedInTheImportLogAndStoredExactly) {
    importSchema(databaseName());
    admin().execute("create table accounts (id int primary key, login varchar(32), "
                    "password varchar(64), Old_PassWD varchar(64), db_pwd varchar(64))");
    const auto dataFile = files.write("accounts.xml", R"xml(<tovixdb><table name="accounts">
 <row><field name="id" value="1"/><field name="login" value="admin"/><field name="password" value="Adm'1n-Secret"/><field name="Old_PassWD" value="0ld-Secret"/><field name="db_pwd" isnull="true"/></row>
 <row><field name="id" value="1"/><field name="login" value="dup"/><field name="password">Refused-Secret</field></row>
</table></tovixdb>)xml");
    log->clear();
    importData(databaseName(), dataFile);

    EXPECT_EQ(rows(databaseName(), "accounts", "id"),
              (std::vector<Row>{{"1", "admin", "Adm'1n-Secret", "0ld-Secret", std::nullopt}}));
    for (const auto& text : log->texts())
        for (const wchar_t* secret : {L"1n-Secret", L"0ld-Secret", L"Refused-Secret"})
            EXPECT_EQ(text.find(secret), std::wstring::npos) << text;
    EXPECT_TRUE(log->has(L"MySQLDatabaseProvider Execute: INSERT INTO `accounts`"
                         L"(`id`,`login`,`password`,`Old_PassWD`,`db_pwd`) "
                         L"VALUES ('1','admin','*','*',NULL)"));
    EXPECT_TRUE(loggedAtError(L"Unable to import data row: INSERT INTO `accounts`"
                              L"(`id`,`login`,`password`) VALUES ('1','dup','*')"));
}

// A data file the importer cannot take whole is refused before any table is emptied: the
// error names the file and what is wrong in it.
TEST_F(TableXmlTest, AMisshapenDataFileIsRefusedBeforeAnythingChanges) {
    importSchema(databaseName());
    admin().execute("insert into misc values ('kept', 'as it was')");
    struct Case {
        const char* name;
        const char* xml;
        const wchar_t* problem;
    };
    const Case cases[] = {
        {"a field outside a row, then a table",
         R"(<tovixdb><field name="param"/><table name="misc"><field name="val"/></table></tovixdb>)",
         L"the element 'field' on line 1 stands outside a row"},
        {"a row outside a table",
         R"(<tovixdb><row><field name="param" value="x"/></row></tovixdb>)",
         L"the element 'row' on line 1 stands outside a table"},
        {"a field in a table",
         "<tovixdb><table name=\"misc\">\n<field name=\"param\" value=\"x\"/></table></tovixdb>",
         L"the element 'field' on line 2 stands outside a row"},
        {"an element of another kind", R"(<tovixdb><table name="misc"><rows/></table></tovixdb>)",
         L"the element 'rows' on line 1 is not part of table data"},
        {"an element in a field",
         R"(<tovixdb><table name="misc"><row><field name="param"><field name="val"/></field></row></table></tovixdb>)",
         L"the element 'field' on line 1 stands inside a field, which holds text only"},
        {"a table in a row",
         R"(<tovixdb><table name="misc"><row><table name="misc"/></row></table></tovixdb>)",
         L"the element 'table' on line 1 stands inside a row"},
        {"an export cut short",
         "<tovixdb><table name=\"misc\"><row><field name=\"param\" value=\"new\"/></row>\n"
         "<row><field name=\"param\" val",
         L"line 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring file = files.write("bad.xml", c.xml);
        try {
            importData(databaseName(), file);
            ADD_FAILURE() << "the file was imported";
        } catch (const vexception& e) {
            EXPECT_EQ(e.message().rfind(L"The data file " + file + L" cannot be imported: ", 0), 0u)
                << e.message();
            EXPECT_NE(e.message().find(c.problem), std::wstring::npos) << e.message();
        }
        EXPECT_EQ(admin().rows("select * from misc"), (std::vector<Row>{{"kept", "as it was"}}));
    }
}

// The server quotes a refused row's value in its error text (here the login, which holds the
// same text as the password): a secret there is cut out whatever it holds, quotes included,
// and the import goes on to its end. The statement shows the password as '*'.
TEST_F(TableXmlTest, ASecretInTheServersErrorIsMaskedWhateverItHolds) {
    importSchema(databaseName());
    admin().execute("create table accounts (id int primary key, login varchar(32) unique, "
                    "password varchar(64))");
    for (const std::string secret : {"'qsecret-777777", "''''", "'", "x'y'"}) {
        SCOPED_TRACE(secret);
        admin().execute("delete from accounts");
        std::string attribute;
        for (const char c : secret)
            attribute += c == '\'' ? std::string("&apos;") : std::string(1, c);
        const std::string fields = "<field name=\"login\" value=\"" + attribute +
                                   "\"/><field name=\"password\" value=\"" + attribute + "\"/>";
        const auto dataFile =
            files.write("quotes.xml",
                        "<tovixdb><table name=\"accounts\"><row><field name=\"id\" value=\"1\"/>" +
                            fields + "</row><row><field name=\"id\" value=\"2\"/>" + fields +
                            "</row></table></tovixdb>");
        log->clear();
        importData(databaseName(), dataFile);
        EXPECT_EQ(admin().value("select count(*) from accounts"), "1");
        ASSERT_TRUE(loggedAtError(L"Unable to import data row: INSERT INTO `accounts`"));
        for (const auto& message : log->messages()) {
            if (message.level != LogLevel::Error)
                continue;
            // A secret of one quote takes every quote with it; the others leave the text's shape.
            if (secret.size() == 1)
                continue;
            const std::wstring serverText = message.text.substr(0, message.text.find(L'\n'));
            EXPECT_NE(serverText.find(L",'*'): MySql error 1062:Duplicate entry "),
                      std::wstring::npos)
                << message.text;
            EXPECT_EQ(serverText.find(w(secret.substr(1))), std::wstring::npos) << message.text;
        }
    }
}

// Every text a piece of a secret may take in a log: each run of four of its characters (of
// its bytes, when they are not UTF-8) as text, with "?" for a character beyond the Basic
// Multilingual Plane, its UTF-8 bytes read as Latin-1, its bytes as "\xNN" where they are not
// printable ASCII, its bytes as hexadecimal digits, its control characters as "\XXXX"; and
// each run of four characters of the base64 text the file holds for it.
std::vector<std::wstring> secretPieces(const std::string& bytes, const std::string& written) {
    std::vector<std::wstring> pieces;
    const bool text = dbtext::isUtf8(bytes);
    std::vector<std::string> characters; // each as its bytes
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = 1;
        if (text)
            while (at + length < bytes.size() && (bytes[at + length] & 0xC0) == 0x80)
                ++length;
        characters.push_back(bytes.substr(at, length));
        at += length;
    }
    for (std::size_t first = 0; first + 4 <= characters.size(); ++first) {
        std::string run;
        for (std::size_t i = first; i < first + 4; ++i)
            run += characters[i];
        std::wstring asText, questionMarks, latin1, escaped, hex, controls;
        for (const char c : run) {
            const auto byte = static_cast<unsigned char>(c);
            latin1 += static_cast<wchar_t>(byte);
            wchar_t code[8];
            std::swprintf(code, 8, L"%02X", byte);
            hex += code;
            escaped +=
                byte >= 0x20 && byte < 0x7F ? std::wstring(1, c) : L"\\x" + std::wstring(code);
        }
        asText = text ? platform::utf8ToWide(run) : latin1;
        for (const wchar_t c : asText) {
            questionMarks += c > 0xFFFF ? L'?' : c;
            wchar_t code[8];
            std::swprintf(code, 8, L"\\%04X", static_cast<unsigned>(c));
            controls += c < 0x20 || c == 0x7F ? std::wstring(code) : std::wstring(1, c);
        }
        pieces.insert(pieces.end(), {asText, questionMarks, latin1, escaped, hex, controls});
    }
    for (std::size_t first = 0; first + 4 <= written.size(); ++first)
        pieces.push_back(platform::utf8ToWide(written.substr(first, 4)));
    return pieces;
}

// The server quotes a refused value in forms of its own: a duplicate key as text, with "?" for
// a character beyond the Basic Multilingual Plane, or, for bytes, with "\xNN" for what is not
// printable ASCII, converted from the column's character set, shortened to 64 characters and
// "..." (a quote in the value is not escaped); a string a column's character set cannot hold
// from its first bad byte (in strict mode). Whichever way the file is encoded and the secret
// written (as text, or base64 for its bytes), each value the server quotes is masked whole and
// the log holds no four characters of a secret in any of those forms.
TEST_F(TableXmlTest, ASecretTheServerQuotesInItsOwnFormIsMaskedWholeInEveryEncodingOfTheFile) {
    importSchema(databaseName());
    admin().execute("create table vault (id int primary key, bin_password varbinary(64) unique, "
                    "text_password varchar(400) character set utf8mb4 unique, "
                    "latin_password varchar(64) character set utf8mb4, "
                    "latin_copy varchar(64) character set latin1, note varchar(60), "
                    "pair_password varchar(60), "
                    "latin1_password varchar(64) character set latin1 unique, "
                    "unique key pair (note, pair_password))");
    // A server in strict mode refuses a string the column cannot hold; a trigger keeps the mode
    // it was made in.
    admin().execute("set session sql_mode = 'STRICT_ALL_TABLES'");
    admin().execute("create trigger vault_copy before insert on vault for each row "
                    "set new.latin_copy = new.latin_password");
    admin().execute("set session sql_mode = default");
    const auto base64 = [](const std::string& bytes) {
        return platform::wideToUtf8(dbtext::toBase64(bytes));
    };
    const struct {
        const char* field;
        std::string value;
        bool base64;
        int rows; // two: the second is a duplicate
    } cases[] = {
        {"bin_password", "SECRETMK7", true, 2},
        {"bin_password", std::string("\0\xFF", 2) + "B1n-Secret", true, 2},
        // A quote, then more than the server quotes of a duplicate key.
        {"text_password", "'" + std::string(300, 'q'), false, 2},
        // More than the server quotes, with a quote after the first 16 characters.
        {"text_password", "Sixteen-chars-ok'After-the-quote-" + std::string(60, 'w') + "Z7end",
         false, 2},
        {"text_password", "Emo\xF0\x9F\x98\x80jiTailZ7xyz", false, 2},
        {"text_password", "C\x01tl-Secret", true, 2},
        {"latin_password", "p\xF0\x9F\x98\x80w0rd-S3cret", false, 1},
        // Bytes that are not UTF-8, quoted from Latin-1.
        {"latin1_password", "Lat\xE9\xABTailZ7abc", true, 2},
        // A key of two columns shortened a few characters into the secret.
        {"pair_password", "P4ir-S3cret-of-some-length", false, 2},
        {"pair_password", "Pa'r-Secr3t-with-a-quote", false, 2},
    };
    std::string rows;
    int id = 0;
    for (const auto& c : cases) {
        std::string attribute;
        for (const char ch : c.value)
            attribute += ch == '\'' ? std::string("&apos;") : std::string(1, ch);
        for (int i = 0; i < c.rows; ++i)
            rows += "<row><field name=\"id\" value=\"" + std::to_string(++id) + "\"/>" +
                    (c.field == std::string("pair_password")
                         ? "<field name=\"note\" value=\"" + std::string(55, 'n') + "\"/>"
                         : "") +
                    "<field name=\"" + c.field + "\" value=\"" +
                    (c.base64 ? base64(c.value) + "\" encoding=\"base64" : attribute) +
                    "\"/></row>\n";
    }
    const std::string body = "<tovixdb><table name=\"vault\">\n" + rows + "</table></tovixdb>";
    const struct {
        const char* name;
        std::string bytes;
    } files_[] = {
        {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body},
        {"UTF-16LE", "\xFF\xFE" + platform::wideToUtf16leBytes(platform::utf8ToWide(
                                      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + body))},
    };
    for (const auto& file : files_) {
        SCOPED_TRACE(file.name);
        admin().execute("delete from vault");
        log->clear();
        importData(databaseName(), files.write("vault.xml", file.bytes));
        EXPECT_EQ(admin().value("select count(*) from vault"), "9");
        std::vector<std::wstring> refused;
        for (const auto& message : log->messages())
            if (message.level == LogLevel::Error)
                refused.push_back(message.text.substr(0, message.text.find(L'\n')));
        ASSERT_EQ(refused.size(), 10u);
        for (const auto& text : refused)
            EXPECT_TRUE(std::regex_search(
                text, std::wregex(L"(Duplicate entry '\\*' for key '(bin|text|latin1)_password'|"
                                  L"Duplicate entry '\\*' for key 'pair'|"
                                  L"Incorrect string value: '\\*' for column "
                                  L"`[^`]+`\\.`vault`\\.`latin_copy` at row [0-9]+)$")))
                << text;
        // The statement's values stay as the statement shows them.
        const std::wstring pairRefused = L"VALUES ('17','" + std::wstring(55, L'n') +
                                         L"','*'): MySql error 1062:Duplicate entry '*' for key";
        EXPECT_TRUE(std::any_of(refused.begin(), refused.end(), [&](const std::wstring& text) {
            return text.find(pairRefused) != std::wstring::npos;
        }));
        for (const auto& c : cases)
            for (const std::wstring& piece :
                 secretPieces(c.value, c.base64 ? base64(c.value) : std::string()))
                for (const auto& text : log->texts())
                    EXPECT_EQ(text.find(piece), std::wstring::npos) << piece << " in " << text;
    }
}

// The value of a settings row that names a secret, and a connection string's password, are
// secrets too: a string the column cannot hold (refused in strict mode) that the server quotes
// from its first bad byte is masked whole in the Error line, and the statement shows '*'.
TEST_F(TableXmlTest, SettingValuesAndConnectionPasswordsTheServerQuotesAreMasked) {
    importSchema(databaseName());
    const struct {
        const char* table;
        const char* columns; // the table's columns
        const char* fields;  // the refused row's fields but the last
        const char* field;   // the last field: the one the server refuses
        const char* shown;   // how the statement shows the row
        std::string secret;
    } cases[] = {
        {"cl_param", "(cl_id int, param varchar(64), val varchar(255) character set utf8mb4",
         R"(<field name="cl_id" value="1"/><field name="param" value="apiToken"/>)", "val",
         "('1','apiToken','*')", "Cp\xF0\x9F\x98\x80-T0k3n-Tail"},
        {"ServiceNodeConfiguration",
         "(id int, section varchar(32), name varchar(64), value varchar(255) character set utf8mb4",
         R"(<field name="id" value="1"/><field name="section" value="mail"/>)"
         R"(<field name="name" value="relay_password"/>)",
         "value", "('1','mail','relay_password','*')", "Sn\xF0\x9F\x98\x80-R3lay-Tail"},
        {"dsn", "(id int, cstring varchar(255) character set utf8mb4",
         R"(<field name="id" value="1"/>)", "cstring", "('1','DSN=p;UID=u;PWD=*')",
         "Ds\xF0\x9F\x98\x80-Pa55-Tail"},
    };
    std::string body = "<tovixdb>";
    for (const auto& c : cases) {
        // A copy of the value into a Latin-1 column, made by a trigger, which keeps the strict
        // mode it was made in.
        admin().execute(std::string("create table ") + c.table + " " + c.columns +
                        ", copy varchar(255) character set latin1)");
        admin().execute("set session sql_mode = 'STRICT_ALL_TABLES'");
        admin().execute(std::string("create trigger ") + c.table + "_strict before insert on " +
                        c.table + " for each row set new.copy = new." + c.field);
        admin().execute("set session sql_mode = default");
        const std::string prefix = c.table == std::string("dsn") ? "DSN=p;UID=u;PWD=" : "";
        body += std::string("<table name=\"") + c.table + "\"><row>" + c.fields + "<field name=\"" +
                c.field + "\" value=\"" + prefix + c.secret + "\"/></row></table>";
    }
    log->clear();
    importData(databaseName(), files.write("settings.xml", body + "</tovixdb>"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        EXPECT_TRUE(loggedAtError(std::wstring(L"Unable to import data row: INSERT INTO `") +
                                  platform::utf8ToWide(c.table) + L"`"));
        EXPECT_TRUE(loggedAtError(platform::utf8ToWide(std::string(c.shown) +
                                                       ": MySql error 1366:Incorrect string "
                                                       "value: '*' for column")));
        for (const std::wstring& piece : secretPieces(c.secret, std::string()))
            for (const auto& text : log->texts())
                EXPECT_EQ(text.find(piece), std::wstring::npos) << piece << " in " << text;
    }
}

TEST_F(TableXmlTest, AFailingStatementOfTheImportStopsItWithTheHandlersText) {
    importSchema(databaseName());
    const auto dataFile = files.write("missing.xml", R"xml(<tovixdb>
 <table name="misc"><row><field name="param" value="kept"/></row></table>
 <table name="no_such_table"><row><field name="x" value="1"/></row></table>
 <table name="domains"><row><field name="name" value="never"/></row></table>
</tovixdb>)xml");
    try {
        importData(databaseName(), dataFile);
        FAIL() << "the import went through";
    } catch (const vexception& e) {
        EXPECT_NE(e.message().find(L"no_such_table"), std::wstring::npos) << e.message();
        EXPECT_NE(e.message().find(L"at startElement(ContentHandlerWrapper::raw_startElement"),
                  std::wstring::npos);
    }
    EXPECT_EQ(admin().value("select count(*) from misc"), "1");
    EXPECT_EQ(admin().value("select count(*) from domains"), "0");
    // An unreadable file is the reader's error, not the handler's.
    EXPECT_THROW(importData(databaseName(), files.path("nowhere.xml")), _com_error);
}

TEST_F(TableXmlTest, AValueXmlCannotCarryIsRefusedNamingTableAndColumn) {
    importSchema(databaseName());
    struct Case {
        const char* value;
        std::wstring expected;
    };
    const Case cases[] = {
        {"concat('ring', char(7))", L"Table 'misc' column 'val' holds the character U+0007"},
        {"concat('cut', char(0), 'here')", L"Table 'misc' column 'val' holds the character U+0000"},
        {"convert(X'61EFBFBE' using utf8mb4)",
         L"Table 'misc' column 'val' holds the character U+FFFE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        admin().execute("delete from misc");
        admin().execute(std::string("insert into misc values ('bad', ") + c.value + ")");
        try {
            exportDatabase(*provider, files.path("bad.xml"));
            FAIL() << "exported";
        } catch (const vexception& e) {
            EXPECT_TRUE(e.message().starts_with(c.expected)) << e.message();
        }
        XmlDocument document = vxmlLoadXML(L"<tovixdb/>");
        try {
            provider->exportTable(document, L"misc");
            FAIL() << "exported";
        } catch (const vexception& e) {
            EXPECT_TRUE(e.message().starts_with(c.expected)) << e.message();
        }
    }
}

TEST_F(TableXmlTest, BytesEmojiAndEmptyValuesComeBackThroughBothExportForms) {
    importSchema(databaseName());
    admin().execute("create table blobs (id int primary key, b blob, vb varbinary(16), "
                    "t text character set utf8mb4)");
    admin().execute(
        "insert into blobs values "
        "(1, X'00FF10C3289F00', X'C3A9', concat('party ', "
        "convert(X'F09F8E89' using utf8mb4))), "
        "(2, '', NULL, ''), (3, NULL, X'00', NULL), (4, 'plain <&>', 'x', 'caf\xC3\xA9'), "
        "(5, 'tab\t cr\r lf\n', '\\\"q\\\" \\'s\\'', concat('\\\"', char(13), char(10), "
        "char(9), ']]>'))");
    const std::string all = "select id, b, vb, t from blobs order by id";
    const auto before = admin().rows(all);

    exportDatabase(*provider, files.path("streamed.xml"));
    XmlDocument document = vxmlLoadXML(L"<tovixdb version=\"7.6\"/>");
    provider->exportTable(document, L"blobs");
    vxmlSave(document, files.path("dom.xml"));
    for (const char* file : {"streamed.xml", "dom.xml"}) {
        SCOPED_TRACE(file);
        admin().execute("delete from blobs");
        importData(databaseName(), files.path(file));
        EXPECT_EQ(admin().rows(all), before);
    }
    // Only the bytes that are not text XML can carry travel as base64.
    const std::wstring text = document.xml();
    size_t encoded = 0;
    for (size_t at = text.find(L"encoding=\"base64\""); at != std::wstring::npos;
         at = text.find(L"encoding=\"base64\"", at + 1))
        ++encoded;
    EXPECT_EQ(encoded, 2u) << text;
    EXPECT_NE(text.find(L"value=\"AP8QwyifAA==\""), std::wstring::npos) << text;
}

TEST_F(TableXmlTest, SecretColumnsOfAccountsKeysAndSessionsAreMaskedInTheImportLog) {
    importSchema(databaseName());
    admin().execute("create table secret_keys (key_id int primary key, `key` varchar(64))");
    admin().execute("create table sessions (sess_id varchar(33) primary key, login varchar(16), "
                    "data blob)");
    const auto dataFile = files.write("secrets.xml", R"xml(<tovixdb>
 <table name="secret_keys"><row><field name="key_id" value="1"/><field name="key" value="K3y-Secret"/></row>
 <row><field name="key_id" value="2"/><field name="key" value="K3y-Other"/></row>
 <row><field name="key_id" value="2"/><field name="key" value="K3y-Again"/></row></table>
 <table name="Sessions"><row><field name="sess_id" value="S3ss-Secret"/><field name="login" value="anna"/><field name="data" value="AP8=" encoding="base64"/></row>
 <row><field name="sess_id" value="S3ss-Secret"/><field name="login" value="dup"/></row></table>
</tovixdb>)xml");
    log->clear();
    importData(databaseName(), dataFile);
    EXPECT_EQ(admin().value("select `key` from secret_keys where key_id = 1"), "K3y-Secret");
    EXPECT_EQ(admin().value("select hex(data) from sessions"), "00FF");
    for (const auto& text : log->texts())
        for (const wchar_t* secret :
             {L"K3y-Secret", L"K3y-Other", L"K3y-Again", L"S3ss-Secret", L"X'00FF'"})
            EXPECT_EQ(text.find(secret), std::wstring::npos) << text;
    // A short value of a secret column ("2") is cut from the row and the server's text, never
    // from the error's number.
    EXPECT_TRUE(loggedAtError(L"MySql error 1062:Duplicate entry '*' for key 'PRIMARY'"));
    EXPECT_TRUE(log->has(L"MySQLDatabaseProvider Execute: INSERT INTO `Sessions`"
                         L"(`sess_id`,`login`,`data`) VALUES ('*','anna','*')"));
    EXPECT_TRUE(loggedAtError(L"Unable to import data row: INSERT INTO `Sessions`"
                              L"(`sess_id`,`login`) VALUES ('*','dup')"));
}

// Whether a column holds a secret belongs to its table: the same column names in the next
// table are judged again. A secret the server quotes when it refuses a row (a duplicate key)
// is cut out of the logged error only when it is known as one.
TEST_F(TableXmlTest, ColumnsOfTheSameNameAreMaskedOnlyInTheTableWhoseSecretTheyHold) {
    importSchema(databaseName());
    for (const char* table : {"notes", "old_notes"})
        admin().execute(std::string("create table ") + table +
                        " (sess_id varchar(33) primary key, data varchar(64))");
    admin().execute("create table sessions (sess_id varchar(33) primary key, data blob)");
    const auto dataFile = files.write("same_names.xml", R"xml(<tovixdb>
 <table name="notes"><row><field name="sess_id" value="n1"/><field name="data" value="plain-note"/></row></table>
 <table name="sessions"><row><field name="sess_id" value="S3ss-Secret"/><field name="data" value="D4ta-Secret"/></row>
 <row><field name="sess_id" value="S3ss-Secret"/><field name="data" value="D4ta-Again"/></row></table>
 <table name="old_notes"><row><field name="sess_id" value="o1"/><field name="data" value="old-note"/></row></table>
</tovixdb>)xml");
    log->clear();
    importData(databaseName(), dataFile);
    EXPECT_TRUE(loggedAtError(L"Unable to import data row: INSERT INTO `sessions`"
                              L"(`sess_id`,`data`) VALUES ('*','*')"));
    for (const auto& text : log->texts())
        for (const wchar_t* secret : {L"S3ss-Secret", L"D4ta-Secret", L"D4ta-Again"})
            EXPECT_EQ(text.find(secret), std::wstring::npos) << text;
    for (const wchar_t* statement :
         {L"INSERT INTO `notes`(`sess_id`,`data`) VALUES ('n1','plain-note')",
          L"INSERT INTO `old_notes`(`sess_id`,`data`) VALUES ('o1','old-note')"})
        EXPECT_TRUE(log->has(std::wstring(L"MySQLDatabaseProvider Execute: ") + statement))
            << statement;
}

TEST_F(TableXmlTest, SchemaImportWithAnAdministratorRefusesAnExistingUser) {
    const auto& server = mariaDbServer();
    MySQLDatabaseProvider importer;
    try {
        importer.ImportSchema(schemaFile, w(server.host), w(databaseName()), w(server.login),
                              w(server.password), static_cast<int>(server.port), L"", true,
                              w(server.login), w(server.password));
        FAIL() << "imported";
    } catch (const vexception& e) {
        EXPECT_EQ(e.message(), L"User " + w(server.login) + L" already exists");
    }
    EXPECT_FALSE(importer.isConnected());
}

TEST_F(TableXmlTest, SchemaImportWithAnAdministratorMakesTheAccountAndNeverDropsTheDatabase) {
    const auto& server = mariaDbServer();
    const std::string user = "schema" + std::to_string(::getpid());
    const std::string fresh = databaseName() + "_admin";
    struct Cleanup {
        AdminConnection& admin;
        std::string user, database;
        ~Cleanup() {
            admin.execute("drop user if exists '" + user + "'@'%'");
            admin.execute("drop database if exists `" + database + "`");
        }
    } cleanup{admin(), user, fresh};
    const auto importAs = [&] {
        MySQLDatabaseProvider importer;
        importer.ImportSchema(schemaFile, w(server.host), w(fresh), w(user), L"N3w'pass",
                              static_cast<int>(server.port), L"", true, w(server.login),
                              w(server.password));
    };
    importAs(); // the account is made and the tables are created through it
    AdminConnection(fresh).execute("insert into misc values ('kept', 'x')");

    // With an administrator an existing database is never dropped: creating it fails instead.
    admin().execute("drop user '" + user + "'@'%'");
    EXPECT_THROW(importAs(), vexception);
    EXPECT_EQ(AdminConnection(fresh).value("select count(*) from misc"), "1");
}

TEST_F(TableXmlTest, CreateDatabaseDropsAndCreatesItWithoutAnAdministrator) {
    const std::string fresh = databaseName() + "_new";
    importSchema(fresh, true);
    importSchema(fresh, true); // dropped first, so created again
    EXPECT_EQ(AdminConnection(fresh).value("select count(*) from misc"), "0");
    admin().execute("drop database `" + fresh + "`");
}

struct CounterCase {
    const char* name;
    std::vector<std::string> setup;
    std::string expected; // "id,val" of the single row
};

TEST_F(ProviderTest, SeedJetCountersContinuesAboveTheLargestKnownId) {
    const CounterCase cases[] = {
        {"clients and limits",
         {"create table clients (pool_id int)", "insert into clients values (12), (3)",
          "create table limits (id int)", "insert into limits values (40)",
          "create table ms_jet_counter (id int unsigned auto_increment primary key, val int)"},
         "41,0"},
        {"counter only",
         {"drop table clients", "drop table limits", "delete from ms_jet_counter",
          "insert into ms_jet_counter values (7, 0)"},
         "8,0"},
        {"empty tables",
         {"delete from ms_jet_counter", "create table tmpldata (tmpl_id int)"},
         "1,0"},
    };
    for (const auto& c : cases) {
        for (const auto& statement : c.setup)
            admin().execute(statement);
        seedJetCounters(*provider);
        const auto counter = admin().rows("select id, val from ms_jet_counter");
        ASSERT_EQ(counter.size(), 1u) << c.name;
        EXPECT_EQ(*counter[0][0] + "," + *counter[0][1], c.expected) << c.name;
    }
    admin().execute("drop table ms_jet_counter");
    EXPECT_THROW(seedJetCounters(*provider), vexception);
}

} // namespace
} // namespace tovix::test
