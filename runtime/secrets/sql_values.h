// What a value of an SQL dump's row is, read from its text: NULL, a number, or a text in any of
// the forms dump tools write ('...', "...", _binary '...', N'...', X'...', 0x...).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace secrets {

// A quoted literal ('...' or "...") read from its opening quote: its closing quote (npos when the
// statement ends first) and, as asked, its text with the backslash escapes and doubled quotes
// undone and where each of its characters starts in the statement (one more entry: where the
// text ends).
struct SqlLiteral {
    std::string text;
    std::vector<std::size_t> starts;
    std::size_t close = std::string_view::npos;
};
enum class LiteralParts { End, Text, TextAndStarts };
SqlLiteral readSqlLiteral(std::string_view statement, std::size_t open,
                          LiteralParts parts = LiteralParts::TextAndStarts);

bool isSqlNull(std::string_view value);
// A decimal number: sign, digits, a point, an exponent.
bool isSqlNumber(std::string_view value);
// The bytes of a text value, its quotes, escapes, character-set introducer or hexadecimal
// digits undone; none for a value of another kind. Adjacent quoted texts are one text.
std::optional<std::string> sqlTextValue(std::string_view value);
// Whether a value in a secret's place is kept as it is: NULL, a value that holds no literal (no
// quoted text, no number: VALUES(val), NOW(), t.col, DEFAULT), and a number when numbersKept. A
// bare word (Hunter2x, other than DEFAULT, TRUE, FALSE and UNKNOWN) is a value written without
// its quotes, never kept.
bool isKeptInSecretPlace(std::string_view value, bool numbersKept);

} // namespace secrets
