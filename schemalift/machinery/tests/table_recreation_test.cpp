// Table re-creation and conversion on the real server, on the pre-upgrade panel database.
#include "machinery_fixture.h"

#include "database/kdx_database.h"
#include "database/xml/vxml.h"
#include "platform/path_map.h"
#include "runtime/format.h"
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/table_recreation.h"
#include "tests/support/file_text.h"
#include "tests/support/raised_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace tovix::test {
namespace {

// New definitions of fixture tables: each gains a column with a default; text columns that
// hold emoji stay utf8mb4, the session data stays a BLOB.
const std::string kNewDefinitions = R"xml(
 <table name="misc">
  <column name="param" type="varchar(245)" null="NO"/>
  <column name="val" type="varchar(255) CHARACTER SET utf8mb4" null="YES"/>
  <column name="note" type="varchar(16)" null="NO" default="new"/>
  <index key_name="PRIMARY" column_name="param" non_unique="0" Collation="A"/>
 </table>
 <table name="clients">
  <column name="id" type="int(10) unsigned" null="NO" extra="auto_increment"/>
  <column name="parent_id" type="int(10) unsigned" null="YES"/>
  <column name="type" type="varchar(16)" null="NO" default="client"/>
  <column name="login" type="varchar(64)" null="NO"/>
  <column name="account_id" type="int(10) unsigned" null="YES"/>
  <column name="pname" type="varchar(255) CHARACTER SET utf8mb4" null="YES"/>
  <column name="cname" type="varchar(255)" null="YES"/>
  <column name="email" type="varchar(255)" null="YES"/>
  <column name="phone" type="varchar(255)" null="YES"/>
  <column name="address" type="text" null="YES"/>
  <column name="status" type="int(10) unsigned" null="NO" default="0"/>
  <column name="cr_date" type="date" null="YES"/>
  <column name="locale" type="varchar(17)" null="NO" default="en-US"/>
  <index key_name="PRIMARY" column_name="id" non_unique="0" Collation="A"/>
  <index key_name="login" column_name="login" non_unique="0" Collation="A"/>
 </table>
 <table name="accounts">
  <column name="id" type="int(10) unsigned" null="NO" extra="auto_increment"/>
  <column name="type" type="varchar(32)" null="NO" default="plain"/>
  <column name="password" type="text" null="YES"/>
  <column name="expires" type="int(10)" null="NO" default="0"/>
  <index key_name="PRIMARY" column_name="id" non_unique="0" Collation="A"/>
 </table>
 <table name="sessions">
  <column name="sess_id" type="varchar(33)" null="NO"/>
  <column name="type" type="int(10) unsigned" null="NO" default="0"/>
  <column name="login" type="varchar(64)" null="NO" default=""/>
  <column name="ip_address" type="varchar(39)" null="NO" default=""/>
  <column name="login_time" type="datetime" null="YES"/>
  <column name="click_time" type="datetime" null="YES"/>
  <column name="data" type="blob" null="YES"/>
  <column name="context" type="varchar(64)" null="YES"/>
  <index key_name="PRIMARY" column_name="sess_id" non_unique="0" Collation="A"/>
 </table>
 <table name="secret_keys">
  <column name="key_id" type="int(10) unsigned" null="NO" extra="auto_increment"/>
  <column name="key" type="varchar(255)" null="NO"/>
  <column name="ip_address" type="varchar(39)" null="NO" default=""/>
  <column name="client_id" type="int(10) unsigned" null="YES"/>
  <column name="description" type="text" null="YES"/>
  <column name="created" type="int(10)" null="NO" default="0"/>
  <index key_name="PRIMARY" column_name="key_id" non_unique="0" Collation="A"/>
 </table>
 <table name="Parameters">
  <column name="id" type="int(10) unsigned" null="NO"/>
  <column name="parameter" type="varchar(245)" null="NO"/>
  <column name="value" type="text" null="YES"/>
  <index key_name="PRIMARY" column_name="id" non_unique="0" Collation="A"/>
  <index key_name="PRIMARY" column_name="parameter" non_unique="0" Collation="A"/>
 </table>
)xml";

// A fixture table with the columns it had before the upgrade, listed explicitly so that comparing
// before and after a re-creation ignores the column each new definition adds.
struct FixtureTable {
    const char* name;
    const char* columns; // the columns it had before, in order
    // Gives a stable order for the comparison; Parameters needs id and parameter together.
    const char* order;
};

// Later tests pick entries by position (0 misc, 1 clients, 4 secret_keys), so reordering this list
// changes what they check. `key` is quoted because KEY is a reserved word in the server's SQL.
const FixtureTable kHostileTables[] = {
    {"misc", "param, val", "param"},
    {"clients",
     "id, parent_id, type, login, account_id, pname, cname, email, phone, address, "
     "status, cr_date",
     "id"},
    {"accounts", "id, type, password", "id"},
    {"sessions", "sess_id, type, login, ip_address, login_time, click_time, data", "sess_id"},
    {"secret_keys", "key_id, `key`, ip_address, client_id, description", "key_id"},
    {"Parameters", "id, parameter, value", "id, parameter"},
};

class TableRecreationTest : public MachineryTest {
protected:
    // Each test starts from the pre-upgrade panel database, with its rows already in the tables.
    void SetUp() override {
        MachineryTest::SetUp();
        loadPreUpgradeDatabase(admin());
    }
    std::vector<Row> rowsOf(const FixtureTable& table) {
        return admin().rows(std::string("select ") + table.columns + " from " + table.name +
                            " order by " + table.order);
    }
    std::vector<Row> rowsOf(const std::string& table, const std::string& columns = "*") {
        return admin().rows("select " + columns + " from " + table + " order by 1");
    }
    // Reads the declared type from information_schema; a missing column yields "(none)" instead of
    // an empty optional, so a failed expectation still prints a text.
    std::string columnType(const std::string& table, const std::string& column) {
        return admin()
            .value("select column_type from information_schema.columns where table_schema = "
                   "database() and table_name = '" +
                   table + "' and column_name = '" + column + "'")
            .value_or("(none)");
    }
};

TEST_F(TableRecreationTest, EveryHostileValueComesBackByteForByteWithTheNewDefinition) {
    useSchema("kdxdb_test_hostile.xml", kNewDefinitions);
    for (const auto& table : kHostileTables) {
        SCOPED_TRACE(table.name);
        const auto before = rowsOf(table);
        ASSERT_FALSE(before.empty());
        // With true the table keeps its own rows; with false, as in the schema-rows test below, it
        // gets the rows of the schema file instead.
        recreateTable(w(table.name), true);
        EXPECT_EQ(rowsOf(table), before);
    }
    // gtest builds the message only when the assertion fails, so front() is reached only when
    // errors() is not empty.
    EXPECT_TRUE(errors().empty()) << cstr(errors().front(), CP_UTF8);
    EXPECT_EQ(columnType("misc", "note"), "varchar(16)");
    // The new locale column is NOT NULL with the default en-US, and all five fixture clients got
    // that default.
    EXPECT_EQ(admin().value("select count(*) from clients where locale = 'en-US'"), "5");

    // The re-import logged its rows, but no secret of the secret columns.
    bool insertLogged = false;
    for (const auto& text : log->texts()) {
        insertLogged |= text.find(L"INSERT INTO `accounts`") != std::wstring::npos;
        for (const wchar_t* secret :
             {L"adm1n-Secret", L"0123456789abcdef", L"a1b2c3d4e5f6", L"lang|s:5", L"hashhash"})
            EXPECT_EQ(text.find(secret), std::wstring::npos) << cstr(text, CP_UTF8);
    }
    EXPECT_TRUE(insertLogged);
}

TEST_F(TableRecreationTest, AValueOverTenMegabytesComesBack) {
    admin().execute("create table big (id int primary key, body longtext character set utf8mb4, "
                    "bytes longblob)");
    // One statement per row, each below the server's largest packet (16 MB).
    admin().execute("insert into big values (1, concat(repeat('abcdefghij', 1050000), '<&', "
                    "convert(X'F09F8E89' using utf8mb4)), NULL)");
    // 2 bytes × 600,000 = 1,200,000 bytes of blob, checked below as before[1][2].
    admin().execute("insert into big values (2, '', repeat(X'00FF', 600000))");
    useSchema("kdxdb_test_big.xml", R"xml(
 <table name="big">
  <column name="id" type="int" null="NO"/>
  <column name="body" type="longtext CHARACTER SET utf8mb4" null="YES"/>
  <column name="bytes" type="longblob" null="YES"/>
  <index key_name="PRIMARY" column_name="id" non_unique="0" Collation="A"/>
 </table>
)xml");
    // Length and md5 stand for the values, so the comparison does not carry megabytes of text.
    const auto checksum =
        "select length(body), md5(body), length(bytes), md5(bytes) from big order by id";
    const auto before = admin().rows(checksum);
    recreateTable(L"big", true);
    EXPECT_EQ(admin().rows(checksum), before);
    EXPECT_EQ(before[0][0], "10500006");
    EXPECT_EQ(before[1][2], "1200000");
    EXPECT_TRUE(errors().empty());
}

TEST_F(TableRecreationTest, WithoutRowsOrForANewTableTheSchemaFileRowsAreImported) {
    useSchema("kdxdb_test_defaults.xml", R"xml(
 <table name="misc">
  <column name="param" type="varchar(245)" null="NO"/>
  <column name="val" type="varchar(255)" null="YES"/>
  <index key_name="PRIMARY" column_name="param" non_unique="0" Collation="A"/>
  <row><field name="param" value="send_tech_announce"/><field name="val" value="true"/></row>
 </table>
 <table name="ApsTokens">
  <column name="id" type="int" null="NO"/>
  <column name="token" type="varchar(64)" null="YES"/>
  <row><field name="id" value="1"/><field name="token" isnull="true"/></row>
 </table>
)xml");
    // The schema file path comes back in Windows form; mapped to the native form it is the file
    // useSchema just wrote under the product root.
    EXPECT_EQ(platform::windowsToNativePath(getSchemaFilePath()),
              productRoot() + "/admin/db/kdxdb_test_defaults.xml");
    // With false the fixture rows of misc are replaced: only the single row of the schema file
    // remains.
    recreateTable(L"misc", false);
    EXPECT_EQ(rowsOf("misc"), (std::vector<Row>{{"send_tech_announce", "true"}}));

    recreateTable(L"ApsTokens", true); // does not exist yet: no export, no error
    // isnull="true" in the schema row comes back as a NULL, not an empty text.
    EXPECT_EQ(rowsOf("ApsTokens"), (std::vector<Row>{{"1", std::nullopt}}));
    EXPECT_TRUE(errors().empty());
}

// A table a step creates and then fills: the old form is replaced by the default rows, but a
// table already in the new form (the step ran before) keeps the rows it was given.
TEST_F(TableRecreationTest, CreateTableKeepsTheRowsOfATableAlreadyInItsNewForm) {
    useSchema("kdxdb_test_create.xml", R"xml(
 <table name="IisAppPools">
  <column name="id" type="int(10) unsigned" null="NO" extra="auto_increment"/>
  <column name="ownerId" type="int(10) unsigned" null="YES"/>
  <column name="identity" type="varchar(20)" null="NO"/>
  <index key_name="PRIMARY" column_name="id" non_unique="0" Collation="A"/>
  <row><field name="id" value="7"/><field name="ownerId" isnull="true"/><field name="identity" value="IWAM_tovix(default)"/></row>
 </table>
 <table name="NewTable">
  <column name="name" type="varchar(20)" null="NO"/>
 </table>
)xml");
    const std::string pools = "select * from IisAppPools order by id";
    createTable(L"IisAppPools"); // the old form (a name column): replaced
    // The old rows go and the schema row comes in, with ownerId NULL from its isnull field.
    EXPECT_EQ(admin().rows(pools), (std::vector<Row>{{"7", std::nullopt, "IWAM_tovix(default)"}}));

    // The doubled quote is SQL escaping: the stored text holds one quote, an ampersand and angle
    // brackets, which the second createTable must leave as they are.
    admin().execute("insert into IisAppPools values (8, 3, 'IWPC_3(o''b & <r>)')");
    createTable(L"IisAppPools"); // already in its new form: its rows stay
    EXPECT_EQ(admin().rows(pools), (std::vector<Row>{{"7", std::nullopt, "IWAM_tovix(default)"},
                                                     {"8", "3", "IWPC_3(o'b & <r>)"}}));

    // A definition with no row elements gives an empty table.
    createTable(L"NewTable");
    EXPECT_TRUE(rowsOf("NewTable").empty());
    EXPECT_TRUE(errors().empty());
}

TEST_F(TableRecreationTest, TablesThatCannotBeRecreatedAreLeftAsTheyWere) {
    useSchema("kdxdb_test_refused.xml", R"xml(
 <table name="clients">
  <column name="id" type="int(10) unsigned" null="NO"/>
  <column name="login" type="varchar(64)" null="NO"/>
  <column name="pname" type="varchar(255)" null="YES"/>
 </table>
 <table name="misc">
  <column name="param" type="varchar(245)" null="NO"/>
  <column name="val" type="varchar(255) CHARACTER SET utf8mb4" null="YES"/>
 </table>
 <table name="dom_param">
  <column name="dom_id" type="int(10) unsigned" null="NO"/>
  <column name="param" type="varchar(245)" null="NO"/>
  <column name="val" type="varchar(255) NO_SUCH_TYPE" null="YES"/>
 </table>
 <table name="domains">
  <column name="id" type="int(10) unsigned" null="NO"/>
  <column name="cr_date" type="date" null="YES"/>
  <column name="name" type="varchar(255)" null="NO"/>
  <column name="displayName" type="varchar(255)" null="YES"/>
  <column name="status" type="int(10) unsigned" null="NO"/>
  <column name="htype" type="varchar(16)" null="NO"/>
  <column name="cl_id" type="int(10) unsigned" null="NO"/>
  <column name="webspace_id" type="int(10) unsigned" null="NO"/>
  <column name="permissions_id" type="int(10) unsigned" null="YES"/>
 </table>
)xml");
    // A control character in val that the new definition must refuse, giving the U+0001 message.
    admin().execute("insert into misc values ('control', concat('bell', char(1)))");
    struct Case {
        const char* table;
        std::wstring message; // the start of the error
    };
    // Each case is refused before, or undone after, changing the table: nope has no schema,
    // clients' new definition lacks parent_id, misc holds a control character, domains holds a
    // character varchar(255) cannot store, and dom_param's type makes the server refuse CREATE
    // TABLE.
    const Case cases[] = {
        {"nope", L"Table `nope` hasn't known schema"},
        {"clients", L"Table `clients` column `parent_id` is not in the table's new definition"},
        {"misc", L"Table 'misc' column 'val' holds the character U+0001"},
        {"domains", L"Table `domains` column `displayName` holds the character U+1F389, which "
                    L"its new type varchar(255) cannot store"},
        // The server refuses the new definition: the old table comes back.
        {"dom_param", L"Can't execute CREATE TABLE `dom_param`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        // nope has no table of its own, so misc is watched to show the refusal touched nothing
        // else.
        const std::string watched = std::string(c.table) == "nope" ? "misc" : c.table;
        const auto definition = admin().rows("show create table " + watched);
        const auto rows = rowsOf(watched);
        const std::wstring message = raisedMessage([&] { recreateTable(w(c.table), true); });
        // rfind at position 0 is a starts-with check; only the start of each message is fixed.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << cstr(message, CP_UTF8);
        EXPECT_EQ(admin().rows("show create table " + watched), definition);
        EXPECT_EQ(rowsOf(watched), rows);
    }
}

TEST_F(TableRecreationTest, RecreateTablesLogsEachFailedTableAndGoesOn) {
    useSchema("kdxdb_test_list.xml", R"xml(
 <table name="ApsTokens"><column name="id" type="int" null="NO"/></table>
 <table name="smtp_poplocks"><column name="ip" type="varchar(39)" null="NO"/></table>
)xml");
    // The middle name has no schema; the table after it is still created.
    recreateTables({L"ApsTokens", L"missing_one", L"smtp_poplocks"});
    EXPECT_EQ(admin().rows("show tables like 'apstokens'").size(), 1u);
    EXPECT_EQ(admin().rows("show tables like 'smtp_poplocks'").size(), 1u);
    const auto logged = errors();
    ASSERT_EQ(logged.size(), 1u);
    // The error starts with the failure and its place in recreateTable, and also names the "Create
    // table" block recreateTables runs each table in.
    EXPECT_EQ(
        logged[0].rfind(L"Table `missing_one` hasn't known schema\n   at (recreateTable line ", 0),
        0u);
    EXPECT_NE(logged[0].find(L"\n   at Create table missing_one(recreateTables line "),
              std::wstring::npos)
        << cstr(logged[0], CP_UTF8);

    // An empty list is nothing to do: the error count stays at one.
    recreateTables({}, true); // nothing to do
    EXPECT_EQ(errors().size(), 1u);
}

// Drops the machinery's connections from outside and keeps the account from connecting again.
class LockedAccount {
public:
    // The account name takes what follows the first underscore of the database name, so a database
    // named test_ab gives tovix_lock_ab; the two environment variables give the machinery this
    // account's login, so its connections are the ones killed.
    LockedAccount(AdminConnection& admin, const std::string& database) : admin_(admin) {
        name_ = "tovix_lock_" + database.substr(database.find('_') + 1);
        admin_.execute("CREATE USER '" + name_ + "'@'%' IDENTIFIED BY 'pw-" + name_ + "'");
        admin_.execute("GRANT ALL ON `" + database + "`.* TO '" + name_ + "'@'%'");
        login_ = std::make_unique<ScopedEnv>("TOVIX_DB_LOGIN", name_);
        password_ = std::make_unique<ScopedEnv>("TOVIX_DB_PASSWD", "pw-" + name_);
    }
    // A destructor must not throw, so a failed DROP USER is swallowed.
    ~LockedAccount() {
        try {
            admin_.execute("DROP USER IF EXISTS '" + name_ + "'@'%'");
        } catch (...) {
        }
    }
    void lockAndDisconnect() {
        // The account is locked before its connections are killed, so the machinery cannot connect
        // again and the import must fail.
        admin_.execute("ALTER USER '" + name_ + "'@'%' ACCOUNT LOCK");
        // Every connection the account holds is killed by its processlist id.
        for (const auto& row : admin_.rows("select id from information_schema.processlist where "
                                           "user = '" +
                                           name_ + "'"))
            admin_.killConnection(*row[0]);
    }

private:
    AdminConnection& admin_;
    std::string name_;
    std::unique_ptr<ScopedEnv> login_, password_;
};

// The import fails with the connection gone: the old table cannot come back either, so it stays
// aside and its rows stay in their file, both named; the next re-creation puts it back first and
// takes the rows from the file.
TEST_F(TableRecreationTest, WhenTheImportFailsTheOldTableAndTheRowsFileWaitForTheNextRun) {
    useSchema("kdxdb_test_kept.xml", kNewDefinitions);
    const auto before = rowsOf(kHostileTables[1]);
    std::wstring kept;
    {
        LockedAccount account(admin(), databaseName());
        TableRecreation recreation(L"clients", "recreateTable");
        // The steps of a re-creation are run by hand in this order, so the connection can be
        // dropped between replacing the definition and importing the rows.
        recreation.restoreInterruptedRun(true);
        recreation.streamRows();
        recreation.saveRows();
        recreation.replaceDefinition();
        // From here neither the import nor putting the old table back can reach the server.
        account.lockAndDisconnect();
        EXPECT_THROW(recreation.importRows(), vexception);
        // Read before the recreation goes out of scope; the file is then checked to outlive it.
        kept = recreation.rowsFile();
    } // the kept file outlives the recreation

    const auto logged = errors();
    ASSERT_EQ(logged.size(), 1u);
    const std::string keptFile = platform::windowsToNativePath(kept);
    // Rows file name: database, table, schema file name without .xml, then .rows.xml, under
    // PrivateTemp.
    EXPECT_EQ(keptFile, productRoot() + "/PrivateTemp/" + databaseName() +
                            ".clients.kdxdb_test_kept.rows.xml");
    EXPECT_NE(logged[0].find(L"Table `clients` could not be put back: it stands as "
                             L"`clients__old` until the upgrade runs again, and its rows are "
                             L"kept in " +
                             w(keptFile)),
              std::wstring::npos)
        << cstr(logged[0], CP_UTF8);
    struct stat info {};
    ASSERT_EQ(::stat(keptFile.c_str(), &info), 0);
    // Only the owner may read or write the kept rows.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // \\_ escapes the LIKE wildcard, so only the literal name clients__old matches.
    EXPECT_EQ(admin().rows("show tables like 'clients\\_\\_old'").size(), 1u);

    // Cleared so that the warnings and errors checked below come from the second re-creation
    // alone.
    log->clear();
    recreateTable(L"clients", true);
    EXPECT_EQ(rowsOf(kHostileTables[1]), before);
    // varchar(17) is the locale type of this test's schema, showing the re-creation took place.
    EXPECT_EQ(columnType("clients", "locale"), "varchar(17)");
    EXPECT_TRUE(admin().rows("show tables like 'clients\\_\\_old'").empty());
    EXPECT_FALSE(std::filesystem::exists(keptFile));
    std::vector<std::wstring> warnings;
    for (const auto& message : log->messages())
        if (message.level == LogLevel::Warning)
            warnings.push_back(message.text);
    // Exactly these two warnings, in this order: first the table put back, then the rows taken
    // from the file.
    EXPECT_EQ(warnings,
              (std::vector<std::wstring>{
                  L"Table `clients` stands aside as `clients__old` since an interrupted upgrade: "
                  L"it holds the table's rows and is put back before the table is re-created",
                  L"Table `clients` is re-created with the rows an interrupted upgrade exported "
                  L"to " +
                      w(keptFile)}));
    EXPECT_TRUE(errors().empty());
}

// A run that does not resume removes the rows files of this database's re-creations by the
// product's schema files, its user's plain files alone: another database's, another user's, a
// link, a folder or a name no schema file gives stay where they are; what stays with the name of
// such a file is named in a Warning.
TEST_F(TableRecreationTest, TheCleanUpOfOtherRunsRemovesOnlyItsOwnRowsFiles) {
    useSchema("kdxdb_test_cleanup.xml", kNewDefinitions);
    const std::string temp = productRoot() + "/PrivateTemp/";
    const std::string mine = databaseName() + ".clients.kdxdb_test_cleanup";
    // This database's two files for re-creating clients under the current schema file: the ones
    // the clean-up must remove.
    const std::vector<std::string> removed = {mine + ".rows.xml", mine + ".definition.xml"};
    // Each stays for its own reason: another database, a schema file name that does not exist, a
    // link, a folder, a file of another owner, and a name of no re-creation.
    const std::vector<std::string> kept = {"other_db.clients.kdxdb_test_cleanup.rows.xml",
                                           databaseName() + ".clients.kdxdb_unknown.rows.xml",
                                           databaseName() + ".linked.kdxdb_test_cleanup.rows.xml",
                                           databaseName() + ".folder.kdxdb_test_cleanup.rows.xml",
                                           databaseName() + ".theirs.kdxdb_test_cleanup.rows.xml",
                                           "notes.txt"};
    for (const auto& name : removed)
        std::ofstream(temp + name) << "<rows/>";
    for (const auto& name : kept)
        std::ofstream(temp + name) << "<rows/>";
    // Removed first because create_symlink fails on an existing name; the entry becomes a link to
    // notes.txt.
    std::filesystem::remove(temp + kept[2]);
    std::filesystem::create_symlink(temp + "notes.txt", temp + kept[2]);
    std::filesystem::remove(temp + kept[3]);
    std::filesystem::create_directory(temp + kept[3]);
    // Changing the owner needs root; without root this entry stays the user's own plain file.
    if (::geteuid() == 0)
        ::chown((temp + kept[4]).c_str(), 65534, 65534);

    removeRowsFilesOfOtherRuns();
    for (const auto& name : removed)
        EXPECT_FALSE(std::filesystem::exists(temp + name)) << name;
    for (const auto& name : kept) {
        // Without root the theirs file is the user's own, so whether it stays is not checked; it
        // is named in a Warning either way.
        if (name != kept[4] || ::geteuid() == 0) {
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(temp + name)))
                << name;
        }
    }
    // Each file removed is named, and so is each entry with a re-creation's name that stays.
    std::vector<std::wstring> named;
    // Every message logged is a Warning whose first word is the path it names.
    for (const auto& message : log->messages()) {
        EXPECT_EQ(message.level, LogLevel::Warning);
        named.push_back(message.text.substr(0, message.text.find(L' ')));
    }
    std::vector<std::wstring> expected = {w(temp + removed[0]), w(temp + removed[1]),
                                          w(temp + kept[2]), w(temp + kept[3]), w(temp + kept[4])};
    // Sorted on both sides since the folder's entries come in no set order.
    std::sort(named.begin(), named.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(named, expected);
    // remove_all because one entry is a folder; PrivateTemp sits under the one product root all
    // tests of the process share.
    for (const auto& name : kept)
        std::filesystem::remove_all(temp + name);
}

// Rows found under the name an interrupted re-creation leaves are imported only when they are the
// user's own plain file, read through the descriptor it was checked on. A copy with a forged key
// that another user owns, a link to one, or a second name of one is named in a Warning and not
// imported: the table is re-created with its own rows, and the file a link or second name leads
// to keeps its bytes.
TEST_F(TableRecreationTest, RowsThatAreNotTheUsersOwnFileAreNeverImported) {
    useSchema("kdxdb_test_planted.xml", kNewDefinitions);
    const std::string rowsFile = productRoot() + "/PrivateTemp/" + databaseName() +
                                 ".secret_keys.kdxdb_test_planted.rows.xml";
    // Outside PrivateTemp: the file a link or second name at rowsFile leads to.
    const std::string forged = productRoot() + "/forged.xml";
    const std::string forgedRows = R"xml(<tovixdb>
 <table name="secret_keys">
  <row><field name="key_id" value="99"/><field name="key" value="forged-api-key"/><field name="ip_address" value=""/></row>
 </table>
</tovixdb>)xml";
    // Counts rows holding the forged key; it must stay 0 in every planted case.
    const auto forgedKeys = [&] {
        return admin().rows("select key_id from secret_keys where `key` = 'forged-api-key'").size();
    };
    const auto before = rowsOf(kHostileTables[4]);
    const bool asRoot = ::geteuid() == 0;
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a file of another user",
         [&] {
             // Runs only as root, the case being skipped otherwise, since chown to another owner
             // needs it.
             std::ofstream(rowsFile) << forgedRows;
             ::chown(rowsFile.c_str(), 65534, 65534);
         }},
        {"a link", [&] { std::filesystem::create_symlink(forged, rowsFile); }},
        {"a second name", [&] { std::filesystem::create_hard_link(forged, rowsFile); }},
    };
    // create_symlink and create_hard_link fail on an existing name, so each case depends on the
    // re-creation before it leaving no entry at rowsFile.
    for (const auto& c : cases) {
        if (!asRoot && std::string(c.what) == "a file of another user")
            continue;
        SCOPED_TRACE(c.what);
        // Rewritten each time, so the check that its bytes are unchanged covers this case.
        std::ofstream(forged) << forgedRows;
        c.plant();
        log->clear();
        recreateTable(L"secret_keys", true);
        EXPECT_EQ(forgedKeys(), 0u);
        EXPECT_EQ(rowsOf(kHostileTables[4]), before);
        // The new definition's created column shows the table was re-created, with its own rows.
        EXPECT_EQ(columnType("secret_keys", "created"), "int(10)");
        const auto texts = log->texts();
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::wstring& text) {
            return text.find(w(rowsFile)) != std::wstring::npos &&
                   text.find(L": it is not imported; table `secret_keys` is re-created with its "
                             L"own rows") != std::wstring::npos;
        }));
        EXPECT_TRUE(errors().empty());
        EXPECT_EQ(tovix::test::fileText(forged), forgedRows);
        // Back to the old definition so the next case re-creates the table again.
        admin().execute("alter table secret_keys drop column created");
    }
    // The user's own file of that name is what an interrupted run left: imported.
    std::ofstream(rowsFile) << forgedRows;
    // Now a plain file of the user's own at that name: its row is imported and the file removed.
    recreateTable(L"secret_keys", true);
    EXPECT_EQ(forgedKeys(), 1u);
    EXPECT_FALSE(std::filesystem::exists(rowsFile));
}

// The rows file an interrupted run left is imported from the descriptor it was checked on:
// a link to another file put under its name after the check is never what the table gets.
TEST_F(TableRecreationTest, TheRowsOfAnInterruptedRunAreImportedAsTheyWereChecked) {
    useSchema("kdxdb_test_swapped.xml", kNewDefinitions);
    const std::string rowsFile = productRoot() + "/PrivateTemp/" + databaseName() +
                                 ".secret_keys.kdxdb_test_swapped.rows.xml";
    const auto rowsWithKey = [](const std::string& key) {
        return "<tovixdb><table name=\"secret_keys\"><row><field name=\"key_id\" value=\"7\"/>"
               "<field name=\"key\" value=\"" +
               key + "\"/><field name=\"ip_address\" value=\"\"/></row></table></tovixdb>";
    };
    std::ofstream(rowsFile) << rowsWithKey("checked-key");
    const std::string forged = productRoot() + "/forged.xml";
    std::ofstream(forged) << rowsWithKey("forged-key");

    // restoreInterruptedRun checks the file left at rowsFile before the name is swapped below.
    TableRecreation recreation(L"secret_keys", "test");
    recreation.restoreInterruptedRun(true);
    const std::string swap = rowsFile + ".swap";
    // A link made beside rowsFile and renamed over it replaces the name in one step, after the
    // check.
    std::filesystem::create_symlink(forged, swap);
    std::filesystem::rename(swap, rowsFile);
    // No streamRows here: the rows are the interrupted run's, taken from what the check opened.
    recreation.saveRows();
    recreation.replaceDefinition();
    recreation.importRows();

    // Only the checked row: the forged key never reaches the table.
    EXPECT_EQ(admin().rows("select `key` from secret_keys"), (std::vector<Row>{{"checked-key"}}));
    EXPECT_TRUE(errors().empty());
}

// What a crash leaves at each moment of a re-creation, made by hand: the next re-creation of the
// table ends with every row of the old table in the new definition, and nothing left behind.
TEST_F(TableRecreationTest, AReCreationFinishesWhatACrashLeft) {
    useSchema("kdxdb_test_crash.xml", kNewDefinitions);
    const auto before = rowsOf(kHostileTables[0]);
    const std::string rowsFile =
        productRoot() + "/PrivateTemp/" + databaseName() + ".misc.kdxdb_test_crash.rows.xml";
    // Three crash moments: a half-written .partial export; misc renamed aside with no new table; a
    // new misc beside misc__old holding one of the rows.
    const struct {
        const char* moment;
        std::vector<std::string> statements;
        const char* partialRows; // a half-written export
    } cases[] = {
        {"in the export", {}, "<tovixdb><table name=\"misc\"><row>"},
        {"after the rename", {"rename table misc to misc__old"}, nullptr},
        {"in the import",
         {"rename table misc to misc__old",
          "create table misc (param varchar(245) not null primary key, val varchar(255), note "
          "varchar(16) not null default 'new')",
          "insert into misc (param, val) values ('p1', 'only one row came back')"},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moment);
        // Each case starts from misc in its old definition and makes its moment by running these
        // statements in order.
        for (const auto& statement : c.statements)
            admin().execute(statement);
        if (c.partialRows != nullptr)
            std::ofstream(rowsFile + ".partial") << c.partialRows;
        // Each re-creation must end with every old row in the new definition, no table aside, and
        // PrivateTemp empty.
        recreateTable(L"misc", true);
        EXPECT_EQ(rowsOf(kHostileTables[0]), before);
        EXPECT_EQ(columnType("misc", "note"), "varchar(16)");
        EXPECT_TRUE(admin().rows("show tables like 'misc\\_\\_old'").empty());
        EXPECT_TRUE(std::filesystem::is_empty(productRoot() + "/PrivateTemp"));
        EXPECT_TRUE(errors().empty());
        // Back to the old definition for the next case.
        admin().execute("alter table misc drop column note");
    }
}

// The import refuses a row the check could not foresee (a new unique index): the old table
// comes back with all its rows, and the re-creation raises.
TEST_F(TableRecreationTest, AnImportThatRefusesARowPutsTheOldTableBack) {
    // A unique index on name that the checks cannot foresee: two rows share 'same', so 1 of the 3
    // rows is refused.
    useSchema("kdxdb_test_refused_rows.xml", R"xml(
 <table name="twins">
  <column name="id" type="int(10)" null="NO"/>
  <column name="name" type="varchar(20)" null="YES"/>
  <index key_name="PRIMARY" column_name="id" non_unique="0" Collation="A"/>
  <index key_name="name" column_name="name" non_unique="0" Collation="A"/>
 </table>
)xml");
    admin().execute("create table twins (id int primary key, name varchar(20))");
    admin().execute("insert into twins values (1, 'same'), (2, 'same'), (3, 'other')");
    const auto definition = admin().rows("show create table twins");
    // The re-creation raises rather than leave a table with fewer rows.
    const std::wstring message = raisedMessage([] { recreateTable(L"twins", true); });
    EXPECT_EQ(message.rfind(L"Table `twins` refused 1 of the rows it is re-created with (see the "
                            L"errors above); it is left as it was, with all its rows",
                            0),
              0u)
        << cstr(message, CP_UTF8);
    // Definition and rows as before, no table aside and no file left behind.
    EXPECT_EQ(admin().rows("show create table twins"), definition);
    EXPECT_EQ(rowsOf("twins"), (std::vector<Row>{{"1", "same"}, {"2", "same"}, {"3", "other"}}));
    EXPECT_TRUE(admin().rows("show tables like 'twins\\_\\_old'").empty());
    EXPECT_TRUE(std::filesystem::is_empty(productRoot() + "/PrivateTemp"));
}

} // namespace
} // namespace tovix::test
