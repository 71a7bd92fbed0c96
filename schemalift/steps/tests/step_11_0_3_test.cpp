// The move of the passwords of clients, administrator aliases and database users into
// `accounts`, and the rest of that step, on the pre-upgrade panel database.
#include "step_test.h"

#include "lock_wait_watch.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "schemalift/steps/steps_11_0.h"

namespace tovix::test {
namespace {

using Rows = std::vector<Row>;

// Passwords as the panel stored them before the move: quotes, backslashes, line breaks,
// markup, non-ASCII text, one that would close the statement's literal, empty and NULL.
const char* const kClientPasswords[] = {
    "'adm1n-Secret'",
    "'pa''ss\\\\word\\n<&>'",
    "'x''), (''injected'",
    "'\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C'",
    "NULL",
};

class Step11_0_3 : public StepTest {
protected:
    // The tables as 11.0.3 meets them: clients and database users still hold their passwords.
    void SetUp() override {
        StepTest::SetUp();
        admin().execute("alter table clients drop column account_id, "
                        "add column passwd text character set utf8mb4 after login");
        for (int id = 1; id <= 5; ++id)
            admin().execute(std::string("update clients set passwd = ") + kClientPasswords[id - 1] +
                            " where id = " + std::to_string(id));
        admin().execute("alter table db_users drop column account_id, "
                        "add column passwd varchar(64) not null default '' after login");
        admin().execute("update db_users set passwd = 'sh0p''s \\\\pw'");
        admin().execute("insert into misc values ('password_strength', '')");
    }

    // An account that cannot be made for client 3 leaves `clients` as it was, passwords in
    // place; the one Error names the reason and the table, never the password; neither the
    // accounts of the rows before it nor the refused one is left behind, and their ids are
    // free again; the next tables convert. Accounts left in an open transaction would make the
    // step wait on its own lock: that wait is ended and fails the test.
    void expectRefusedAccountKeepsClients(const std::wstring& reason) {
        const auto clientsBefore = snapshot({"clients"});
        const LockWaitWatch watch(databaseName());
        UpdateDatabaseOver_11_0_3();
        EXPECT_EQ(watch.ended(), std::vector<std::string>{});

        EXPECT_EQ(snapshot({"clients"}), clientsBefore);
        const auto logged = errors();
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find(reason), std::wstring::npos) << cstr(logged[0], CP_UTF8);
        EXPECT_NE(logged[0].find(L"\n   at Update table clients(UpdateDatabaseOver_11_0_3 line "),
                  std::wstring::npos);
        for (const auto& text : log->texts())
            EXPECT_EQ(text.find(L"injected"), std::wstring::npos) << cstr(text, CP_UTF8);
        EXPECT_EQ(admin().value("select count(*) from accounts where password like '%inject%'"),
                  "0");
        EXPECT_EQ(admin().value("select count(*) from accounts"), "10"); // 5 + 4 + 1
        EXPECT_EQ(admin().value("select min(account_id) from admin_aliases"),
                  admin().value("select max(id) + 1 from accounts where id not in (select "
                                "account_id from admin_aliases union select account_id from "
                                "db_users)"));
        EXPECT_EQ(passwords("admin_aliases").size(), 4u);
        EXPECT_EQ(passwords("db_users").size(), 1u);
    }

    // The password of the account each row of the table now names, by the row's id.
    Rows passwords(const std::string& table) {
        return admin().rows("select t.id, a.password from " + table +
                            " t join accounts a on a.id = t.account_id order by t.id");
    }
};

TEST_F(Step11_0_3, PasswordsMoveIntoAccountsUnchangedAndNeverReachTheLog) {
    const auto otherClientColumns = "select id, parent_id, type, login, pname, cname, email, "
                                    "phone, address, status, cr_date from clients order by id";
    const auto clientsBefore = admin().rows(otherClientColumns);
    UpdateDatabaseOver_11_0_3();
    expectStatements("11_0_3.txt");
    EXPECT_EQ(errors(), std::vector<std::wstring>{});

    EXPECT_EQ(passwords("clients"), (Rows{{"1", "adm1n-Secret"},
                                          {"2", "pa'ss\\word\n<&>"},
                                          {"3", "x'), ('injected"},
                                          {"4", "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"},
                                          {"5", ""}}));
    EXPECT_EQ(admin().rows(otherClientColumns), clientsBefore);
    EXPECT_EQ(passwords("admin_aliases"),
              (Rows{{"1", "it's a \\secret\\ \"pw\""},
                    {"2", "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C\n<&>\tTab"},
                    {"3", ""},
                    {"4", ""}}));
    EXPECT_EQ(passwords("db_users"), (Rows{{"1", "sh0p's \\pw"}}));
    // One account per row, equal passwords not shared: 5 + 5 clients + 4 aliases + 1 user.
    EXPECT_EQ(admin().value("select count(*) from accounts"), "15");
    EXPECT_EQ(admin().value("select count(*) from information_schema.columns where table_schema "
                            "= database() and column_name = 'passwd'"),
              "0");

    EXPECT_EQ(admin().rows("select name, descr, enabled from actions where name like 'cp_user%' "
                           "order by 1"),
              (Rows{{"cp_user_api_login_failed", "CP User Login Attempt via API Failed", "true"},
                    {"cp_user_login_failed", "CP User Login Attempt Failed", "true"}}));
    EXPECT_EQ(admin().value("select count(*) from password_secrets"), "0");
    // Parameters the database has keep their values, an empty one too; missing ones are added.
    EXPECT_EQ(admin().rows("select param, val from misc where param in ('admin_email', "
                           "'cp_login_attempts_limit', 'password_strength', "
                           "'send_tech_announce') order by 1"),
              (Rows{{"admin_email", "admin@example.com"},
                    {"cp_login_attempts_limit", "5"},
                    {"password_strength", ""},
                    {"send_tech_announce", "false"}}));
}

TEST_F(Step11_0_3, ASecondRunLosesNothingAndAddsNoAccount) {
    UpdateDatabaseOver_11_0_3();
    const std::vector<std::string> tables = {
        "clients", "admin_aliases", "db_users", "accounts", "actions", "misc", "password_secrets"};
    const auto first = snapshot(tables);
    log->clear();
    UpdateDatabaseOver_11_0_3();
    EXPECT_EQ(snapshot(tables), first);
    EXPECT_EQ(errors(), std::vector<std::wstring>{});
    for (const auto& statement : statements())
        EXPECT_EQ(statement.find(L"INSERT INTO `accounts`"), std::wstring::npos);
}

TEST_F(Step11_0_3, AnAccountTheServerRefusesLeavesTheTableAsItWas) {
    admin().execute("create trigger refuse_account before insert on accounts for each row "
                    "if new.password = 'x''), (''injected' then "
                    "signal sqlstate '45000' set message_text = 'account refused'; end if");
    expectRefusedAccountKeepsClients(L"account refused");
}

TEST_F(Step11_0_3, APasswordTheAccountsColumnWouldChangeLeavesTheTableAsItWas) {
    // The 3-byte column would keep "?" in place of the emoji, with only a warning.
    admin().execute("update clients set passwd = 'x''), (''injected \xF0\x9F\x8E\x89' "
                    "where id = 3");
    expectRefusedAccountKeepsClients(
        L"The password cannot be stored unchanged in `accounts`.`password`");
}

TEST_F(Step11_0_3, WithoutMiscInTheSchemaFileBlockSixFailsAndWritesNothing) {
    useSchema("kdxdb_11_0_3_no_misc.xml", "");
    const auto before = snapshot({"misc"});
    // The step names its own schema file: give it one without a misc table.
    std::filesystem::copy_file(productRoot() + "/admin/db/kdxdb_11_0_3_no_misc.xml",
                               productRoot() + "/admin/db/kdxdb_11_0_3.xml",
                               std::filesystem::copy_options::overwrite_existing);
    UpdateDatabaseOver_11_0_3();
    EXPECT_EQ(snapshot({"misc"}), before);
    const auto logged = errors();
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(
        logged.back().rfind(L"Invalid pointer (COM Error 80004003)\n   at Updating misc values", 0),
        0u)
        << cstr(logged.back(), CP_UTF8);
}

// A rows file of clients found without the mark of the accounts its rows name (the database
// restored from a backup taken before the conversion committed them) is never imported: the
// clients are converted again from their own rows.
TEST_F(Step11_0_3, RowsWhoseAccountsTheDatabaseDoesNotHoldAreNeverImported) {
    const std::string rowsFile =
        productRoot() + "/PrivateTemp/" + databaseName() + ".clients.kdxdb_11_0_3.rows.xml";
    std::filesystem::create_directories(productRoot() + "/PrivateTemp");
    std::ofstream(rowsFile) << "<tovixdb><table name=\"clients\"><row><field name=\"id\" "
                               "value=\"1\"/><field name=\"login\" value=\"admin\"/><field "
                               "name=\"account_id\" value=\"99\"/></row></table></tovixdb>";
    UpdateDatabaseOver_11_0_3();
    EXPECT_EQ(errors(), std::vector<std::wstring>{});
    EXPECT_EQ(passwords("clients").size(), 5u);
    EXPECT_EQ(admin().value("select count(*) from clients where account_id = 99"), "0");
    EXPECT_FALSE(std::filesystem::exists(rowsFile));
    const auto texts = log->texts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::wstring& text) {
        return text.find(L"removed, never imported, and the table is converted again") !=
               std::wstring::npos;
    }));
}

// A rows file of clients belongs to one attempt at their conversion: it names its attempt, and so
// does the mark of the accounts that attempt kept. A file of another attempt (the database
// restored since from a backup whose mark is an earlier attempt's), named or still under its
// partial name, names accounts the database does not hold as it names them: it is removed with
// a Warning, never imported, the accounts the mark names that no row refers to go, and the
// clients are converted again. The file of the mark's own attempt is imported.
struct RowsFileAttemptCase {
    const char* name;
    const char* fileEnding; // after "<database>.clients.kdxdb_11_0_3"
    const char* attempt;    // the file's
    bool imported;
};

void PrintTo(const RowsFileAttemptCase& c, std::ostream* out) {
    *out << c.name;
}

class Step11_0_3RowsFileAttempt : public Step11_0_3,
                                  public ::testing::WithParamInterface<RowsFileAttemptCase> {};

const char kMarkedAttempt[] = "5d0c1f4e-1111-4000-8000-000000000001";

TEST_P(Step11_0_3RowsFileAttempt, OnlyTheMarksOwnAttemptsRowsAreImported) {
    const RowsFileAttemptCase& c = GetParam();
    const std::string stem =
        productRoot() + "/PrivateTemp/" + databaseName() + ".clients.kdxdb_11_0_3";
    std::filesystem::create_directories(productRoot() + "/PrivateTemp");
    std::ofstream(stem + c.fileEnding)
        << "<tovixdb><table name=\"clients\" attempt=\"" << c.attempt
        << "\"><row><field name=\"id\" value=\"1\"/><field name=\"login\" "
           "value=\"admin\"/><field name=\"account_id\" value=\"99\"/></row></table></tovixdb>";
    admin().execute(
        std::string("insert into misc values ('upgrade_rows_kept_clients_kdxdb_11_0_3', "
                    "'; accounts 4-5; attempt ") +
        kMarkedAttempt + "')");
    UpdateDatabaseOver_11_0_3();

    EXPECT_EQ(errors(), std::vector<std::wstring>{});
    EXPECT_EQ(admin().rows("select param from misc where param like 'upgrade\\_rows\\_kept\\_%'"),
              Rows{});
    EXPECT_FALSE(std::filesystem::exists(stem + ".rows.xml"));
    EXPECT_FALSE(std::filesystem::exists(stem + ".rows.xml.partial"));
    const auto texts = log->texts();
    const bool warned = std::any_of(texts.begin(), texts.end(), [](const std::wstring& text) {
        return text.find(L"that another attempt at its conversion wrote") != std::wstring::npos;
    });
    if (c.imported) {
        EXPECT_FALSE(warned);
        EXPECT_EQ(admin().rows("select id, account_id from clients"), (Rows{{"1", "99"}}));
        return;
    }
    EXPECT_TRUE(warned);
    EXPECT_EQ(admin().value("select count(*) from clients where account_id = 99"), "0");
    EXPECT_EQ(passwords("clients").size(), 5u);
    // The kept accounts 4 and 5 went, and the clients' accounts take their ids again.
    EXPECT_EQ(admin().value("select min(account_id) from clients"), "4");
}

INSTANTIATE_TEST_SUITE_P(
    Files, Step11_0_3RowsFileAttempt,
    ::testing::Values(
        RowsFileAttemptCase{"another_attempts_file", ".rows.xml",
                            "5d0c1f4e-2222-4000-8000-000000000002", false},
        RowsFileAttemptCase{"another_attempts_file_not_named_yet", ".rows.xml.partial",
                            "5d0c1f4e-2222-4000-8000-000000000002", false},
        RowsFileAttemptCase{"the_marks_own_attempts_file", ".rows.xml", kMarkedAttempt, true},
        RowsFileAttemptCase{"the_marks_own_attempts_file_not_named_yet", ".rows.xml.partial",
                            kMarkedAttempt, true}),
    [](const ::testing::TestParamInfo<RowsFileAttemptCase>& info) { return info.param.name; });

// The mark of a conversion of clients that kept its accounts, found with no rows file to import
// (the database restored from a backup taken after the accounts were committed): the accounts it
// names that no row refers to go before the clients are converted again. A mark that does not
// name them (an earlier version's, or one this program did not write) stops the conversion of
// clients, which is left as it was, with its mark.
struct KeptAccountsCase {
    const char* name;
    const char* mark;
    std::vector<std::string> accountsLeft; // of the accounts 4 and 5; 5 is an owner's
    const wchar_t* refusal;                // null: clients are converted
};

void PrintTo(const KeptAccountsCase& c, std::ostream* out) {
    *out << c.name;
}

class Step11_0_3KeptAccounts : public Step11_0_3,
                               public ::testing::WithParamInterface<KeptAccountsCase> {};

TEST_P(Step11_0_3KeptAccounts, AreRemovedWhenTheMarkNamesThemOrTheConversionStops) {
    const KeptAccountsCase& c = GetParam();
    admin().execute("create table owners (account_id int unsigned)");
    admin().execute("insert into owners values (5)");
    admin().execute(
        std::string("insert into misc values ('upgrade_rows_kept_clients_kdxdb_11_0_3', "
                    "'") +
        c.mark + "')");
    const auto clientsBefore = snapshot({"clients"});
    UpdateDatabaseOver_11_0_3();

    Rows left;
    for (const std::string& id : c.accountsLeft)
        left.push_back({id});
    EXPECT_EQ(admin().rows("select id from accounts where id in (4, 5) order by id"), left);
    const auto marks = admin().rows("select val from misc where param like 'upgrade_rows_kept_%'");
    if (c.refusal == nullptr) {
        EXPECT_EQ(errors(), std::vector<std::wstring>{});
        EXPECT_EQ(passwords("clients").size(), 5u);
        EXPECT_EQ(marks, Rows{});
        return;
    }
    EXPECT_EQ(snapshot({"clients"}), clientsBefore);
    const auto logged = errors();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(c.refusal), std::wstring::npos) << cstr(logged[0], CP_UTF8);
    EXPECT_EQ(marks, Rows{{c.mark}});
}

INSTANTIATE_TEST_SUITE_P(
    Marks, Step11_0_3KeptAccounts,
    ::testing::Values(KeptAccountsCase{"naming_them",
                                       "0b5e4a9c-0000-4000-8000-000000000000; accounts 4-5",
                                       {"5"},
                                       nullptr},
                      KeptAccountsCase{"of_an_earlier_version",
                                       "0b5e4a9c-0000-4000-8000-000000000000",
                                       {"4", "5"},
                                       L"does not say which rows those are"},
                      KeptAccountsCase{"not_written_by_this_program",
                                       "0b5e4a9c-0000-4000-8000-000000000000; accounts 5-4",
                                       {"4", "5"},
                                       L"which this program did not write"}),
    [](const ::testing::TestParamInfo<KeptAccountsCase>& info) { return info.param.name; });

} // namespace
} // namespace tovix::test
