// Conversion of a table through row transformers on the panel database.
#include "machinery_fixture.h"

#include "runtime/vexception.h"
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/table_recreation.h"
#include "tests/support/raised_message.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace tovix::test {
namespace {

// clients without email and phone, with a new locale column.
const std::string kClients = R"xml(
 <table name="clients">
  <column name="id" type="int(10) unsigned" null="NO" extra="auto_increment"/>
  <column name="parent_id" type="int(10) unsigned" null="YES"/>
  <column name="type" type="varchar(16)" null="NO" default="client"/>
  <column name="login" type="varchar(64)" null="NO"/>
  <column name="account_id" type="int(10) unsigned" null="YES"/>
  <column name="pname" type="varchar(255) CHARACTER SET utf8mb4" null="YES"/>
  <column name="cname" type="varchar(255)" null="YES"/>
  <column name="address" type="text" null="YES"/>
  <column name="status" type="int(10) unsigned" null="NO" default="0"/>
  <column name="cr_date" type="date" null="YES"/>
  <column name="locale" type="varchar(17)" null="YES"/>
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
  <index key_name="PRIMARY" column_name="sess_id" non_unique="0" Collation="A"/>
 </table>
)xml";

// Drops email, turns phone into locale ("+49..." -> de-DE, else NULL), upper-cases cname and
// leaves out the client without a password account.
class ClientsProcessor : public ExportProcessor {
public:
    void processField(XmlDocument& result, XmlElement sourceRow, XmlElement sourceField,
                      XmlElement newRow, const std::wstring& name, const std::wstring& value,
                      bool isNull) override {
        if (name == L"email")
            return;
        if (name == L"phone") {
            const bool german = value.rfind(L"+49", 0) == 0;
            appendFieldElement(result, newRow, L"locale", german ? L"de-DE" : L"", !german);
            return;
        }
        if (name == L"login" && value == L"nopass")
            skipRow = true;
        if (name == L"cname" && !isNull) {
            std::wstring upper = value;
            for (auto& c : upper)
                c = static_cast<wchar_t>(std::towupper(c));
            appendFieldElement(result, newRow, name, upper, false);
            return;
        }
        ExportProcessor::processField(result, sourceRow, sourceField, newRow, name, value, isNull);
    }
};

// Fails on one client, as a transformer that reads a missing table would.
class FailingProcessor : public ClientsProcessor {
public:
    void processField(XmlDocument& result, XmlElement sourceRow, XmlElement sourceField,
                      XmlElement newRow, const std::wstring& name, const std::wstring& value,
                      bool isNull) override {
        if (name == L"login" && value == L"ivan")
            throw std::runtime_error("Table 'accounts' doesn't exist");
        ClientsProcessor::processField(result, sourceRow, sourceField, newRow, name, value, isNull);
    }
};

// ClientsProcessor noting what the private temporary folder holds each time it is asked to keep
// its writes, and how often it is asked to undo an interrupted run; fails on a chosen login.
class KeepingProcessor : public ClientsProcessor {
public:
    explicit KeepingProcessor(std::string folder) : folder_(std::move(folder)) {}

    void processField(XmlDocument& result, XmlElement sourceRow, XmlElement sourceField,
                      XmlElement newRow, const std::wstring& name, const std::wstring& value,
                      bool isNull) override {
        if (name == L"login" && value == failOn)
            throw std::runtime_error("refused");
        ClientsProcessor::processField(result, sourceRow, sourceField, newRow, name, value, isNull);
    }
    void keepWrites() override {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            files[entry.path().filename().string()] = text.str();
        }
        kept.push_back(files);
    }
    void afterWritesDropped(IDatabaseProvider&) override { ++undone; }

    std::wstring failOn;
    std::vector<std::map<std::string, std::string>> kept;
    int undone = 0;

private:
    std::string folder_;
};

class ConversionTest : public MachineryTest {
protected:
    void SetUp() override {
        MachineryTest::SetUp();
        loadPreUpgradeDatabase(admin());
        useSchema("kdxdb_test_convert.xml", kClients);
    }
    std::vector<Row> clients() {
        return admin().rows("select id, login, cname, address, locale from clients order by id");
    }
};

TEST_F(ConversionTest, ATransformerRewritesDropsAddsAndSkipsWhileNullStaysNull) {
    ClientsProcessor processor;
    EXPECT_EQ(convertTable(L"clients", processor), 0);
    EXPECT_EQ(clients(), (std::vector<Row>{
                             {"1", "admin", "TOVIX", "", std::nullopt},
                             {"2", "res'o", "BACK\\SLASH LTD", "Line 1\nLine 2\tTab", std::nullopt},
                             {"3", "anna", "<SHOP> & CO",
                              "Stra\xC3\x9F"
                              "e 5",
                              "de-DE"},
                             {"4", "ivan", "", std::nullopt, std::nullopt},
                         }));
    EXPECT_EQ(admin().value("select pname from clients where id = 3"),
              "Anna M\xC3\xBCller \xF0\x9F\x8E\x89");
    EXPECT_TRUE(errors().empty());
}

TEST_F(ConversionTest, BytesPassThroughTheBaseTransformerUnchanged) {
    const auto sessions = "select sess_id, data from sessions order by 1";
    const auto before = admin().rows(sessions);
    ExportProcessor unchanged;
    convertTable(L"sessions", unchanged);
    EXPECT_EQ(admin().rows(sessions), before);
    EXPECT_EQ(admin().value("select data from sessions where login = 'anna'"),
              std::string("\x00\xFF\x10\xC3\x28\x9F\x00", 7));
}

// The base64 encoding of a field's bytes belongs to that field alone: the text fields after it
// in the row stay text.
TEST_F(ConversionTest, BytesBeforeTextColumnsLeaveTheTextUnchanged) {
    admin().execute("alter table sessions modify data blob first");
    const auto sessions = "select data, sess_id, login, ip_address from sessions order by 2";
    const auto before = admin().rows(sessions);
    ExportProcessor unchanged;
    convertTable(L"sessions", unchanged);
    EXPECT_EQ(admin().rows(sessions), before);
}

TEST_F(ConversionTest, ARowTheTransformerFailsOnLeavesTheTableAsItWasAndOneErrorNamesIt) {
    const auto before = admin().rows("select * from clients order by id");
    const Block blocks[] = {
        Block{L"Update table clients", op::convertTable<FailingProcessor>(L"clients")},
    };
    runBlocks("UpdateDatabaseOver_11_0_3", blocks);
    EXPECT_EQ(admin().rows("select * from clients order by id"), before);
    const auto logged = errors();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind(L"Table 'accounts' doesn't exist\n   at PREPROCESS TABLE ERROR: "
                              L"table_name = clients, row 4 (id = '4')(ExportProcessor::preprocess "
                              L"line ",
                              0),
              0u)
        << cstr(logged[0], CP_UTF8);
    EXPECT_NE(logged[0].find(L"\n   at Update table clients(UpdateDatabaseOver_11_0_3 line "),
              std::wstring::npos);
}

// The processor keeps its writes once: when every row is on disk but not yet under the name a
// later run imports it from; never when the export fails, when it undoes their traces, as it
// does when a run was killed in the middle of exporting the table.
TEST_F(ConversionTest, AProcessorKeepsItsWritesOnceTheRowsAreWrittenAndBeforeTheyArePublished) {
    const std::string partial = databaseName() + ".clients.kdxdb_test_convert.rows.xml.partial";
    {
        KeepingProcessor processor(productRoot() + "/PrivateTemp");
        convertTable(L"clients", processor);
        ASSERT_EQ(processor.kept.size(), 1u);
        ASSERT_EQ(processor.kept[0].size(), 1u); // the partial file alone
        const std::string& rows = processor.kept[0].begin()->second;
        EXPECT_EQ(processor.kept[0].begin()->first, partial);
        size_t count = 0;
        for (size_t at = 0; (at = rows.find("<row>", at)) != std::string::npos; ++at)
            ++count;
        EXPECT_EQ(count, 4u); // one client is left out
        EXPECT_NE(rows.find("</table>"), std::string::npos);
        EXPECT_EQ(processor.undone, 0);
    }
    {
        const auto before = admin().rows("select * from clients order by id");
        KeepingProcessor processor(productRoot() + "/PrivateTemp");
        processor.failOn = L"anna";
        EXPECT_THROW(convertTable(L"clients", processor), vexception);
        EXPECT_EQ(processor.kept.size(), 0u);
        EXPECT_EQ(processor.undone, 1);
        EXPECT_EQ(admin().rows("select * from clients order by id"), before);
    }
    {
        std::ofstream(productRoot() + "/PrivateTemp/" + partial)
            << "<data><table name=\"clients\">";
        KeepingProcessor processor(productRoot() + "/PrivateTemp");
        convertTable(L"clients", processor);
        EXPECT_EQ(processor.undone, 1);
        EXPECT_EQ(processor.kept.size(), 1u);
        EXPECT_EQ(admin().value("select count(*) from clients"), "4");
    }
}

// Makes one row of `made` per client, in a transaction of its own connection held until the
// conversion keeps or drops it, as a conversion that moves a column into another table does.
class WritingProcessor : public ClientsProcessor {
public:
    WritingProcessor() : database_(true) {}

    void processField(XmlDocument& result, XmlElement sourceRow, XmlElement sourceField,
                      XmlElement newRow, const std::wstring& name, const std::wstring& value,
                      bool isNull) override {
        ++fields;
        if (name == L"login") {
            if (value == failOn)
                throw std::runtime_error("refused");
            if (!inTransaction_)
                database_.provider()->beginTransaction();
            inTransaction_ = true;
            database_.executeFormat(L"INSERT INTO made (login) VALUES ('%s')",
                                    database_.escape(value).c_str());
        }
        ClientsProcessor::processField(result, sourceRow, sourceField, newRow, name, value, isNull);
    }
    KDXDatabase* writesHeldOn() override { return inTransaction_ ? &database_ : nullptr; }
    void keepWrites() override {
        if (inTransaction_)
            database_.provider()->commit();
        inTransaction_ = false;
    }
    void dropWrites() override {
        if (inTransaction_)
            database_.provider()->rollback();
        inTransaction_ = false;
    }

    std::wstring failOn;
    int fields = 0;

private:
    KDXDatabase database_;
    bool inTransaction_ = false;
};

// A conversion that does not complete leaves nothing it wrote elsewhere, or leaves its rows for
// the next conversion, which imports them rather than converting (and writing) again: never is
// a row made twice. Refused before its rows are on disk (a row the processor fails on), what it
// wrote goes; refused after (a definition the server refuses), its rows file stays.
TEST_F(ConversionTest, AConversionThatFailsLeavesNoWriteElsewhereOrItsRowsForTheNextRun) {
    admin().execute("create table made (id int auto_increment primary key, login varchar(64))");
    const auto before = admin().rows("select * from clients order by id");
    {
        WritingProcessor processor;
        processor.failOn = L"anna";
        EXPECT_THROW(convertTable(L"clients", processor), vexception);
        EXPECT_EQ(admin().value("select count(*) from made"), "0");
        EXPECT_EQ(admin().rows("select * from clients order by id"), before);
    }
    std::string refused = kClients;
    const std::string primaryKey = "column_name=\"id\"";
    refused.replace(refused.find(primaryKey), primaryKey.size(), "column_name=\"none\"");
    useSchema("kdxdb_test_convert.xml", refused);
    {
        WritingProcessor processor;
        const std::wstring message = raisedMessage([&] { convertTable(L"clients", processor); });
        EXPECT_NE(message.find(L"'none'"), std::wstring::npos) << cstr(message, CP_UTF8);
        EXPECT_EQ(admin().rows("select * from clients order by id"), before);
        EXPECT_EQ(admin().value("select count(*) from made"), "5");
    }
    useSchema("kdxdb_test_convert.xml", kClients);
    WritingProcessor processor;
    convertTable(L"clients", processor);
    EXPECT_EQ(processor.fields, 0);
    EXPECT_EQ(admin().value("select count(*) from made"), "5");
    EXPECT_EQ(admin().value("select count(*) from clients"), "4");
    EXPECT_EQ(admin().value("select locale from clients where login = 'anna'"), "de-DE");
    EXPECT_TRUE(std::filesystem::is_empty(productRoot() + "/PrivateTemp"));
}

TEST_F(ConversionTest, IgnoredColumnsAreDroppedFromEveryRow) {
    ExportProcessorRecreateTableWithIgnoreColumn processor(L"email");
    processor.columns.insert(L"phone");
    convertTable(L"clients", processor);
    EXPECT_EQ(admin().value("select count(*) from clients"), "5");
    EXPECT_EQ(admin().value("select count(*) from clients where locale is null"), "5");
    EXPECT_EQ(admin().value("select login from clients where id = 2"), "res'o");
}

TEST_F(ConversionTest, ConvertingATableThatDoesNotExistFailsBeforeAnythingIsCreated) {
    admin().execute("drop table clients");
    ExportProcessor unchanged;
    EXPECT_NE(raisedMessage([&] { convertTable(L"clients", unchanged); }).find(L"clients"),
              std::wstring::npos);
    EXPECT_TRUE(admin().rows("show tables like 'clients'").empty());
}

} // namespace
} // namespace tovix::test
