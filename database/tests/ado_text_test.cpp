// The texts of the ADO providers: statement translation, logged statements, values as text,
// escaping, connection strings and the network library of a local server.
#include "database/ado/connection_string.h"
#include "database/ado/odbc_connection.h"
#include "database/ado_text.h"
#include "database/jet_provider.h"
#include "database/mssql_provider.h"
#include "database/statement_translation.h"

#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

// Backticks become brackets for both servers; a dotted name inside one pair of backticks is split
// into two bracketed parts for SQL Server but kept whole for Jet; every text literal, single- or
// double-quoted, comes out single-quoted, with an N before it for SQL Server.
TEST(StatementTranslation, RewritesTheQuotingForEachServer) {
    struct Case {
        const wchar_t* statement;
        const wchar_t* msSql;
        const wchar_t* jet;
    };
    const Case cases[] = {
        {L"SELECT `id` FROM `db.users` WHERE name = 'ab' AND note = \"cd\"",
         L"SELECT [id] FROM [db].[users] WHERE name = N'ab' AND note = N'cd'",
         L"SELECT [id] FROM [db.users] WHERE name = 'ab' AND note = 'cd'"},
        {L"`db`.`users`", L"[db].[users]", L"[db].[users]"},
        {L"'O''Neil'", L"N'O''Neil'", L"'O''Neil'"},
        // a doubled double quote inside a double-quoted text stays one double quote
        {L"\"say \"\"hi\"\"\"", L"N'say \"hi\"'", L"'say \"hi\"'"},
        // an apostrophe inside a double-quoted text is written as it stands
        {L"\"it's\"", L"N'it's'", L"'it's'"},
        // a run left open stays open
        {L"'abc", L"N'abc", L"'abc"},
        // a doubled double quote outside a text run becomes one
        {L"`a\"\"b`", L"[a\"b]", L"[a\"b]"},
        {L"x \"\"\"\" y", L"x N'\"' y", L"x '\"' y"},
        {L"", L"", L""},
        // the escaped value of a provider inside either quote comes out as it was
        {L"'O''Neil \"\"x\"\"'", L"N'O''Neil \"x\"'", L"'O''Neil \"x\"'"},
    };
    // Each statement is checked through both translations.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "statement: " << testing::PrintToString(c.statement));
        EXPECT_EQ(translateForMsSql(c.statement), c.msSql);
        EXPECT_EQ(translateForJet(c.statement), c.jet);
    }
}

// Only literals after a password keyword, in any letter case, become one asterisk: both literals
// of ALTER LOGIN, and the first two arguments of sp_password, NULL counting as one, so a third
// such as N'sa' stays; a doubled apostrophe does not close a literal, one left open is masked to
// the end, and the keyword inside a text literal changes nothing.
TEST(MaskAdoSqlPassword, MasksEachPasswordLiteralToItsRealClosingQuote) {
    struct Case {
        const wchar_t* statement;
        const wchar_t* logged;
    };
    const Case cases[] = {
        {L"ALTER LOGIN x WITH PASSWORD = N'Secret1' OLD_PASSWORD = N'x'",
         L"ALTER LOGIN x WITH PASSWORD = N'*' OLD_PASSWORD = N'*'"},
        {L"exec sp_password NULL, N'Secret1', N'sa'", L"exec sp_password NULL, N'*', N'sa'"},
        {L"SP_PASSWORD N'old1', N'new1'", L"SP_PASSWORD N'*', N'*'"},
        {L"sp_password N'', N'Secret1'", L"sp_password N'*', N'*'"},
        {L"sp_password N'a', N'b'", L"sp_password N'*', N'*'"},
        {L"sp_password N'it''s', N'Se''cret'", L"sp_password N'*', N'*'"},
        {L"Sp_PassWord N'old', N'new' -- done", L"Sp_PassWord N'*', N'*' -- done"},
        {L"password = n'Secret1'", L"password = n'*'"},
        // the statement as setUserPassword writes it, before and after translation
        {L"SP_PASSWORD 'old', 'new'", L"SP_PASSWORD '*', '*'"},
        {L"SP_PASSWORD 'never closed", L"SP_PASSWORD '*"},
        {L"select 'sp_password' from t", L"select 'sp_password' from t"},
        {L"update misc set val = 'x'", L"update misc set val = 'x'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "statement: " << testing::PrintToString(c.statement));
        EXPECT_EQ(maskAdoSqlPassword(c.statement), c.logged);
    }
}

// An empty value gives "", text stops at an embedded NUL, dates drop the milliseconds and an
// impossible date such as 30 February gives the all-zero form, bytes are read as UTF-8, integers
// keep all digits even past 2^53 where a double would round, and reals take their shortest form,
// so 0.1 stays 0.1.
TEST(VariantToText, GivesEachKindOfValueItsText) {
    ado::DateTime date{2012, 3, 4, 5, 6, 7, 890};
    ado::DateTime impossible{2012, 2, 30, 0, 0, 0, 0};
    ado::DateTime zero{};
    struct Case {
        ado::Value value;
        const wchar_t* text;
    };
    const Case cases[] = {
        {ado::Value(), L""},
        {ado::Value::ofText(L"abc"), L"abc"},
        {ado::Value::ofText(std::wstring(L"ab\0cd", 5)), L"ab"},
        {ado::Value::ofDate(date), L"2012-03-04 05:06:07"},
        {ado::Value::ofDate(impossible), L"0000-00-00 00:00:00"},
        {ado::Value::ofDate(zero), L"0000-00-00 00:00:00"},
        {ado::Value::ofBytes({'k', 0xC3, 0xA4, 'y'}), L"k\u00e4y"},
        {ado::Value::ofBytes({}), L""},
        {ado::Value::ofInteger(-42), L"-42"},
        {ado::Value::ofInteger(9007199254740993), L"9007199254740993"},
        {ado::Value::ofReal(1.5), L"1.5"},
        {ado::Value::ofReal(0.1), L"0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "expected: " << testing::PrintToString(c.text));
        EXPECT_EQ(variantToText(c.value), c.text);
    }
    // NULL, unlike the empty value, has no text and throws.
    EXPECT_THROW(variantToText(ado::Value::null()), _com_error);
}

TEST(VariantToText, WritesDecimalsWithAPointWhateverTheLocale) {
    // Keeps the current numeric locale to restore it afterwards.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // If neither locale is installed, setlocale fails and leaves the locale as it was, so the skip
    // needs no restore.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    const std::wstring text = variantToText(ado::Value::ofReal(2.25));
    // Restored before the check so later tests run under the previous locale.
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_EQ(text, L"2.25");
}

TEST(AdoStrings, ReplaceJoinAndLeadingInteger) {
    // replaceAll scans left to right and does not rescan what it inserted: the three a's double to
    // six, and three quotes hold one pair to replace, leaving two; an empty pattern leaves the
    // text as it is.
    EXPECT_EQ(replaceAll(L"aaa", L"a", L"aa"), L"aaaaaa");
    EXPECT_EQ(replaceAll(L"\"\"\"", L"\"\"", L"\""), L"\"\"");
    EXPECT_EQ(replaceAll(L"abc", L"", L"x"), L"abc");
    // The third argument caps how many parts are joined, -1 taking all.
    EXPECT_EQ(joinStrings({L"a", L"b", L"c"}, L" ", -1), L"a b c");
    EXPECT_EQ(joinStrings({L"a", L"b", L"c"}, L", ", 2), L"a, b");
    EXPECT_EQ(joinStrings({}, L" ", -1), L"");
    // leadingInteger reads an optional minus and the digits at the start, and gives 0 when the
    // text does not begin with a number.
    EXPECT_EQ(leadingInteger(L"41abc"), 41);
    EXPECT_EQ(leadingInteger(L"-7"), -7);
    EXPECT_EQ(leadingInteger(L""), 0);
    EXPECT_EQ(leadingInteger(L"x1"), 0);
}

TEST(AdoProviders, EscapeDoublesBothQuoteCharacters) {
    MSSQLDatabaseProvider provider;
    // Both quote characters are doubled, which the last translation case turns back into the
    // original text.
    EXPECT_EQ(provider.escape(L"O'Neil \"x\""), L"O''Neil \"\"x\"\"");
}

TEST(ConnectionStrings, NameTheServerAndQuoteValuesThatNeedIt) {
    // An empty database becomes master; a value holding a semicolon or a double quote is wrapped
    // in double quotes with inner quotes doubled, so the semicolon stays part of the value instead
    // of starting a new key.
    MSSQLDatabaseProvider msSql;
    EXPECT_EQ(msSql.connectionString(L"H", L""),
              L"Provider=SQLOLEDB.1;Initial Catalog=master;Data Source=H");
    EXPECT_EQ(msSql.connectionString(L"H", L"D"),
              L"Provider=SQLOLEDB.1;Initial Catalog=D;Data Source=H");
    EXPECT_EQ(msSql.connectionString(L"h;Trusted_Connection=yes", L"d\"b"),
              L"Provider=SQLOLEDB.1;Initial Catalog=\"d\"\"b\";Data Source=\"h;Trusted_Connection="
              L"yes\"");

    JetDatabaseProvider jet;
    EXPECT_EQ(jet.connectionString(L"", L"C:\\db\\kdx.mdb"),
              L"Provider='Microsoft.Jet.OLEDB.4.0';Data Source=C:\\db\\kdx.mdb");
    EXPECT_EQ(
        jet.connectionString(L"localhost", L"/tmp/a;Mode=Share Deny None.mdb"),
        L"Provider='Microsoft.Jet.OLEDB.4.0';Data Source=\"/tmp/a;Mode=Share Deny None.mdb\"");
    for (const wchar_t* host : {L"LOCALHOST", L"127.0.0.1", L"db.example"}) {
        try {
            jet.connectionString(host, L"/tmp/kdx.mdb");
            ADD_FAILURE() << "no error for host " << testing::PrintToString(host);
        } catch (const vexception& e) {
            EXPECT_EQ(e.message(), L"Jet support only local databases");
            EXPECT_EQ(e.places().at(0).function, "JetDatabaseProvider::connectionString");
        }
    }
}

TEST(ConnectionStrings, ReachTheOdbcDriverAsOneValueEach) {
    // Keys come back lower case and trimmed, a single-quoted value loses its quotes, a
    // double-quoted one loses them and its doubled quotes, and an unterminated quote throws.
    const auto pairs = ado::parseConnectionString(
        L"Provider='Microsoft.Jet.OLEDB.4.0';Data Source=\"/tmp/a;b\"\"c.mdb\"; X = y ");
    EXPECT_EQ(pairs.at(L"provider"), L"Microsoft.Jet.OLEDB.4.0");
    EXPECT_EQ(pairs.at(L"data source"), L"/tmp/a;b\"c.mdb");
    EXPECT_EQ(pairs.at(L"x"), L"y");
    EXPECT_THROW(ado::parseConnectionString(L"Data Source=\"open"), _com_error);

    // Jet maps to the SQLite3 driver with the path as written and NoCreat=1.
    EXPECT_EQ(ado::odbcConnectionString(
                  L"Provider='Microsoft.Jet.OLEDB.4.0';Data Source=\"/tmp/a b.mdb\""),
              L"DRIVER={SQLite3};Database=/tmp/a b.mdb;NoCreat=1");
    // A path holding a semicolon cannot be carried in that form and throws.
    EXPECT_THROW(ado::odbcConnectionString(
                     L"Provider='Microsoft.Jet.OLEDB.4.0';Data Source=\"/tmp/a;NoCreat=0.mdb\""),
                 _com_error);
    // SQL Server maps to FreeTDS with values in braces and each closing brace doubled, so
    // "h};UID=sa" stays one server name.
    EXPECT_EQ(ado::odbcConnectionString(L"Provider=SQLOLEDB.1;Data Source=\"h};UID=sa\""),
              L"DRIVER={FreeTDS};SERVER={h}};UID=sa};ClientCharset=UTF-8");
    // A "host,port" source is split into SERVER and PORT, the catalog becomes DATABASE and the
    // network library is dropped.
    EXPECT_EQ(ado::odbcConnectionString(
                  L"Provider=SQLOLEDB.1;Initial Catalog=kdx;Data Source=db.example,1433;"
                  L"Network Library=dbnmpntw"),
              L"DRIVER={FreeTDS};SERVER={db.example};PORT={1433};DATABASE={kdx};"
              L"ClientCharset=UTF-8");
    // Any other provider throws.
    EXPECT_THROW(ado::odbcConnectionString(L"Provider=MSDASQL;Data Source=x"), _com_error);
}

TEST(NetworkLibraryFor, FollowsTheProtocolListOfTheLocalServer) {
    struct Case {
        const char* protocols; // null: no SuperSocketNetLib key
        const wchar_t* host;
        const wchar_t* library;
    };
    // Only local hosts consult the list, compared without case; the first of np or sm decides, np
    // giving dbnmpntw and sm dbmsrpcn, tcp is passed over, protocol names are compared with case,
    // and a missing key or a remote host gives no library.
    const Case cases[] = {
        {"tcp,np", L"LocalHost", L"dbnmpntw"},
        {"sm,np", L"127.0.0.1", L"dbmsrpcn"},
        {"np,sm", L"localhost", L"dbnmpntw"},
        {"tcp", L"localhost", L""},
        {"NP", L"localhost", L""},
        {nullptr, L"localhost", L""},
        {"sm", L"db.example", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "host " << testing::PrintToString(c.host));
        // An unrelated key, so SuperSocketNetLib is absent when no protocols are given.
        std::string text = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Other]\n";
        if (c.protocols) {
            text = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\MSSQLServer\\"
                   "MSSQLServer\\SuperSocketNetLib]\n\"ProtocolList\"=hex(7):";
            std::string list = c.protocols;
            std::string bytes;
            for (char ch : list) {
                char part[8];
                // Each character becomes a two-byte little-endian unit, and each comma a zero unit
                // ending one entry.
                std::snprintf(part, sizeof part, "%02x,00,", ch == ',' ? 0 : ch);
                bytes += part;
            }
            // Two more zero units end the last entry and the list.
            text += bytes + "00,00,00,00\n";
        }
        tovix::test::ScopedRegistry registry(text);
        EXPECT_EQ(networkLibraryFor(c.host), c.library);
    }
}

} // namespace
