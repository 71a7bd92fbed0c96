// Step 12.1.6 on the panel database: every column in its new definition, hostile values kept,
// failing blocks isolated, a second run changing nothing.
#include "columns_after_12_1_6.h"
#include "emoji_settings.h"
#include "steps_12_1_6_to_9_fixture.h"

#include "schemalift/steps/steps_12_1_6_to_9.h"

#include <gtest/gtest.h>

namespace tovix::test {
namespace {

// The misc block refuses the settings with emoji these tests add, which the 3-byte character
// set the new definition of `val` takes cannot hold ('?' would replace them). The column stays
// as it was.
const wchar_t* const kMiscRefused =
    L"`misc` keeps its columns: values would be cut or lost by the new definition of `val` (2 "
    L"rows not fitting varchar(2000) in the table's character set utf8mb3)";
const Row kMiscValAsItWas{"varchar(255)", "YES", "NULL", ""};

class Step12_1_6Test : public Steps12_1Test {
protected:
    void SetUp() override {
        Steps12_1Test::SetUp();
        bringTablesToTheirFormBefore12_1_6();
        admin().execute(kEmojiSetting);
        admin().execute(kEmojiSpfExplanation);
    }
    // Every column in its new definition, but misc.val as it was.
    void expectEveryColumnChanged() {
        for (const auto& expected : columnsAfter)
            EXPECT_EQ(column(expected.table, expected.column),
                      std::string(expected.table) == "misc" ? kMiscValAsItWas : expected.definition)
                << expected.table << "." << expected.column;
        EXPECT_FALSE(tableExists("QMT"));
    }
    // The misc block's refusal, alone.
    void expectOnlyTheMiscRefusal() {
        const auto logged = errors();
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find(kMiscRefused), std::wstring::npos) << cstr(logged[0], CP_UTF8);
        EXPECT_NE(logged[0].find(L"Update table misc(UpdateDatabaseOver_12_1_6 line "),
                  std::wstring::npos);
    }
};

TEST_F(Step12_1_6Test, RedefinesEveryColumnKeepsTheValuesAndASecondRunChangesNothing) {
    const auto misc = keptMiscValues();
    UpdateDatabaseOver_12_1_6();
    expectOnlyTheMiscRefusal();
    EXPECT_EQ(statements(), expectedStatements("step_12_1_6.sql"));
    expectEveryColumnChanged();

    // Quotes, backslashes, line breaks, markup, non-ASCII text and emoji come through; a NULL
    // in a column made NOT NULL turns into the type's zero value.
    EXPECT_EQ(admin().value("select val from misc where param = 'emoji'"), "party 🎉 time 😀");
    EXPECT_EQ(keptMiscValues(), misc);
    EXPECT_EQ(
        rows("select * from ModuleSettings order by name"),
        (std::vector<Row>{{"1", "banner", "it's \\ <b>&amp;</b>\r\nGrüße"}, {"1", "unset", ""}}));
    EXPECT_EQ(rows("select account_id, login from admin_aliases"),
              (std::vector<Row>{{"7", "it's \\ <me> & ü"}}));
    EXPECT_EQ(rows("select tovixId from apsContexts where id = 1"), (std::vector<Row>{{"0"}}));
    EXPECT_EQ(rows("select dom_id from suspend_handler_history order by id"),
              (std::vector<Row>{{"1"}, {"0"}}));
    EXPECT_EQ(rows("select obj_type, active, processed from BackupsScheduled"),
              (std::vector<Row>{{"domain", "true", "false"}}));

    const auto before = rows("select * from Templates order by id");
    log->clear();
    UpdateDatabaseOver_12_1_6();
    expectOnlyTheMiscRefusal();
    expectEveryColumnChanged();
    EXPECT_EQ(keptMiscValues(), misc);
    EXPECT_EQ(rows("select * from Templates order by id"), before);
}

TEST_F(Step12_1_6Test, AFailingBlockIsLoggedUnderItsDescriptionAndTheOthersStillRun) {
    admin().executeScript("ALTER TABLE Limits DROP COLUMN value;"
                          "DROP TABLE admin_aliases; DROP TABLE apscategories;");
    UpdateDatabaseOver_12_1_6();
    const auto logged = errors();
    // The fourth is the misc block's refusal of the settings with emoji.
    const char* const descriptions[] = {"Update table Limits", "Update table admin_aliases",
                                        "Update table apscategories", "Update table misc"};
    ASSERT_EQ(logged.size(), std::size(descriptions));
    for (size_t i = 0; i < logged.size(); ++i) {
        EXPECT_NE(logged[i].find(w(descriptions[i]) + L"(UpdateDatabaseOver_12_1_6 line "),
                  std::wstring::npos)
            << cstr(logged[i], CP_UTF8);
    }
    // Block 18 changes Limits too and runs; so does everything after the failures.
    EXPECT_EQ(column("Limits", "id"), notNullInt10);
    EXPECT_EQ(column("Templates", "owner_id"), notNullInt10);
    EXPECT_FALSE(tableExists("QMT"));
}

TEST_F(Step12_1_6Test, ARedefinitionThatWouldCutOrBlankValuesFailsItsBlockAndKeepsTheColumn) {
    // Limits.value as 12.1.5 leaves it, text, holding a word and a number beyond bigint.
    admin().executeScript("ALTER TABLE Limits MODIFY value varchar(255) NULL;"
                          "INSERT INTO Limits VALUES (2, 'max_box', 'unlimited'),"
                          " (2, 'max_traffic', '99999999999999999999'), (2, 'max_db', '-1');"
                          "ALTER TABLE misc MODIFY val text CHARACTER SET utf8mb4;"
                          "INSERT INTO misc VALUES ('long', REPEAT('x', 2001));"
                          "INSERT INTO BackupsScheduled (obj_id, obj_type) VALUES (2, 'bogus'),"
                          " (3, 'admin');"
                          "UPDATE Templates SET type = 'admin' WHERE id = 2;");
    UpdateDatabaseOver_12_1_6();
    struct Refused {
        const char* description;
        const char* table;
        const char* columnAndCount;
        const char* column;
        Row definition;
    };
    const Refused refused[] = {
        {"Update table Limits",
         "Limits",
         "`value` (2 rows not fitting bigint(20))",
         "value",
         {"varchar(255)", "YES", "NULL", ""}},
        {"Update table BackupsScheduled",
         "BackupsScheduled",
         "`obj_type` (2 rows",
         "obj_type",
         {"varchar(16)", "NO", std::nullopt, ""}},
        {"Update table misc", "misc", "`val` (3 rows", "val", {"text", "YES", "NULL", ""}},
        {"Update table Templates",
         "Templates",
         "`type` (1 row",
         "type",
         {"varchar(16)", "NO", "'domain'", ""}},
    };
    const auto logged = errors();
    ASSERT_EQ(logged.size(), std::size(refused));
    for (size_t i = 0; i < logged.size(); ++i) {
        const auto& expected = refused[i];
        EXPECT_NE(logged[i].find(L"`" + w(expected.table) + L"`"), std::wstring::npos);
        EXPECT_NE(logged[i].find(w(expected.columnAndCount)), std::wstring::npos)
            << cstr(logged[i], CP_UTF8);
        EXPECT_NE(logged[i].find(w(expected.description) + L"(UpdateDatabaseOver_12_1_6 line "),
                  std::wstring::npos);
        EXPECT_EQ(column(expected.table, expected.column), expected.definition) << expected.table;
    }
    EXPECT_EQ(admin().value("select char_length(val) from misc where param = 'long'"), "2001");
    EXPECT_EQ(rows("select value from Limits where id = 2 order by limit_name"),
              (std::vector<Row>{{"unlimited"}, {"-1"}, {"99999999999999999999"}}));
    EXPECT_EQ(rows("select obj_type from BackupsScheduled order by id"),
              (std::vector<Row>{{"domain"}, {"bogus"}, {"admin"}}));
}

// Ends the step's connection from outside just before the statement that starts with the
// fragment runs (the statement is logged before it is sent).
class ConnectionKiller : public ILogHandler {
public:
    ConnectionKiller(AdminConnection& admin, std::wstring fragment)
        : admin_(admin), fragment_(L"SQL: " + std::move(fragment)) {
        LogManager::instance().addHandler(this);
    }
    ~ConnectionKiller() override { LogManager::instance().removeHandler(this); }
    void handle(LogLevel, const std::wstring& text) override {
        if (killed_ || text.rfind(fragment_, 0) != 0)
            return;
        killed_ = true;
        for (const auto& row : admin_.rows("select id from information_schema.processlist where "
                                           "db = database() and id <> connection_id()"))
            admin_.killConnection(*row[0]);
    }
    using ILogHandler::handle;

private:
    AdminConnection& admin_;
    std::wstring fragment_;
    bool killed_ = false;
};

TEST_F(Step12_1_6Test, AConnectionLostMidwayIsOpenedAgainAndNoBlockIsLost) {
    {
        ConnectionKiller killer(admin(), L"ALTER TABLE `Modules`");
        UpdateDatabaseOver_12_1_6();
    }
    expectOnlyTheMiscRefusal();
    EXPECT_TRUE(log->has(L"MySQLDatabaseProvider::execute reconnect"));
    expectEveryColumnChanged();
}

} // namespace
} // namespace tovix::test
