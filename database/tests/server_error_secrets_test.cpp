#include "database/server_error_secrets.h"
#include "runtime/secrets/server_quoted_values.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// What the import logs before the server's own text; its quoted values stay as they are.
const std::wstring kStatement =
    L"Can't execute INSERT INTO `accounts`(`id`,`login`,`password`) VALUES ('7','it\\'s','*'): "
    L"MySql error 1062:";

// The server's messages that quote a value: the text before the value and after it.
struct Shape {
    const wchar_t* before;
    const wchar_t* after;
};
const Shape kShapes[] = {
    {L"Duplicate entry '", L"' for key 'login'"},
    {L"Duplicate entry '", L"' for key 'accounts.login'"},
    {L"Incorrect string value: '", L"' for column `db`.`accounts`.`password` at row 1"},
    {L"Incorrect integer value: '", L"' for column 'id' at row 12"},
    {L"Incorrect date value: '", L"' for column `db`.`t`.`d` at row 3"},
    {L"Truncated incorrect DOUBLE value: '", L"'"},
    {L"You have an error in your SQL syntax; check the manual that corresponds to your MariaDB "
     L"server version for the right syntax to use near '",
     L"' at line 1"},
    {L"Foreign key constraint for table 'accounts', record '",
     L"' would lead to a duplicate entry in table 'logins', key 'login'"},
    // A message this code does not know: everything between its first and last quote.
    {L"Check failed for '", L"'"},
};

// The texts the server may quote for a secret: the secret, behind another column's value of
// the key ("anna-..."), and shortened after each of its characters ("...").
std::vector<std::wstring> quotedForms(const std::wstring& secret) {
    std::vector<std::wstring> forms = {secret, L"anna-" + secret};
    for (std::size_t shown = 0; shown < secret.size(); ++shown)
        forms.push_back(secret.substr(0, shown) + L"...");
    return forms;
}

std::wstring masked(std::wstring serverText) {
    std::wstring message = kStatement + serverText;
    secrets::maskQuotedValues(message, kStatement.size());
    return message;
}

TEST(MaskQuotedValues, EveryValueTheServerQuotesIsMaskedWholeWhateverItHolds) {
    const wchar_t* const secrets[] = {
        L"'",
        L"''",
        L"'lead",
        L"trail'",
        L"mid'dle'",
        L"Sixteen-chars-ok'After-the-quote",
        L"' for key 'login",
        L"' for key 'login'",
        L"x' for column `db`.`t`.`c` at row 1",
        L"' at line 1",
        L"' would lead to a duplicate entry in table 'x'",
        L"...",
        L"'...'",
        L"?",
        L"Emo?jiTailZ7xyz",
        L"\\xF0\\x9F\\x98\\x80tail",
        L"Lat\u00E9\u00ABTailZ7abc",
        L"'*'",
        L"Column 'c' Table 't' key 'k'",
        L"\\",
        L"",
    };
    for (const Shape& shape : kShapes) {
        const std::wstring expected = kStatement + shape.before + L"*" + shape.after;
        for (const wchar_t* secret : secrets)
            for (const std::wstring& form : quotedForms(secret)) {
                SCOPED_TRACE(testing::Message() << shape.before << "|" << form);
                EXPECT_EQ(masked(shape.before + form + shape.after), expected);
            }
    }
}

// Names the server quotes (a key, a column, a table) stay; so does a message that quotes none.
TEST(MaskQuotedValues, NamesAndTheRestOfTheMessageStay) {
    const wchar_t* const messages[] = {
        L"Data too long for column 'password' at row 3",
        L"Out of range value for column 'id' at row 2",
        L"Column 'login' cannot be null",
        L"Field 'password' doesn't have a default value",
        L"Table 'db.accounts' doesn't exist",
        L"Can't write, because of unique constraint, to table 'accounts'",
        L"Lock wait timeout exceeded; try restarting transaction",
        L"",
    };
    for (const wchar_t* message : messages)
        EXPECT_EQ(masked(message), kStatement + message);
}

// Random secrets of the characters that matter to the cut (quotes, the words around a value,
// "?", "...", backslashes, letters beyond ASCII), in every shape, whole or shortened.
TEST(MaskQuotedValues, RandomSecretsNeverOutliveTheCut) {
    const std::vector<std::wstring> pieces = {L"'",
                                              L"''",
                                              L" for key ",
                                              L" for column `a`",
                                              L" at row 1",
                                              L" at line 2",
                                              L" would lead to ",
                                              L"...",
                                              L"?",
                                              L"\\x",
                                              L"\u00E9",
                                              L"\U0001F600",
                                              L"key ",
                                              L"a",
                                              L"Z7",
                                              L"Column ",
                                              L"`",
                                              L"*",
                                              L" value: ",
                                              L"Duplicate entry ",
                                              L" near ",
                                              L" record "};
    std::mt19937 random(53);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<std::size_t> shape(0, std::size(kShapes) - 1);
    std::uniform_int_distribution<int> length(1, 12);
    for (int i = 0; i < 5000; ++i) {
        std::wstring secret;
        for (int n = length(random); n > 0; --n)
            secret += pieces[piece(random)];
        const Shape& s = kShapes[shape(random)];
        const std::vector<std::wstring> forms = quotedForms(secret);
        const std::wstring& form =
            forms[std::uniform_int_distribution<std::size_t>(0, forms.size() - 1)(random)];
        ASSERT_EQ(masked(s.before + form + s.after), kStatement + s.before + L"*" + s.after)
            << "secret: " << testing::PrintToString(secret);
    }
}

} // namespace
