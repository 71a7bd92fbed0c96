// The values a database server quotes in its error texts ("Duplicate entry '...' for key",
// "Incorrect string value: '...' for column"): after a statement that held a secret, the server
// may quote that secret, so every value it quotes is masked, in a log line written now and in
// one an older version wrote.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace secrets {

// Replaces every value quoted in the message from serverText on (the server's own error text)
// by '*' whole, whatever it holds, and keeps the rest: what went wrong and where (the key, the
// column, the row's number). A quote right after a letter or digit is an apostrophe. A quoted
// text is a value unless the words before it name what it is ("for key '...'", "column '...'",
// "Table '...'"). The server does not escape a quote inside a value, so a value ends where the
// text that follows its kind last starts ("Duplicate entry '...' for key ", "value: '...' for
// column ... at row <number>", "near '...' at line ", "record '...' would lead to "), else at
// the message's last quote.
// A name stays only where it cannot be a value of the statement: a key's, one the message gives
// as its schema's (a column at a row, one that "cannot be null" or "doesn't have a default
// value", a table of a foreign key), or one the shown statement (masked already) has as a name,
// its last part compared. Any other ("Unknown column 'Hunter2x'", a value written without its
// quotes) is masked as a value. So are the server's words for a clause ("in 'where clause'")
// kept.
void maskQuotedValues(std::wstring& message, std::size_t serverText, std::wstring_view statement);
// The same, the shown statement read from the message: after its lead (loggedStatementStart)
// up to the last kServerErrorLead or kQueryErrorLead before serverText.
void maskQuotedValues(std::wstring& message, std::size_t serverText);

// What the database layer writes between a statement that failed and the server's number and
// text: "Can't execute <statement>: MySql error 1062:Duplicate entry ...", "Can't query
// <statement>: MySQLDatabaseProvider error 1062:...".
constexpr std::wstring_view kServerErrorLead = L": MySql error ";
constexpr std::wstring_view kQueryErrorLead = L": MySQLDatabaseProvider error ";

// Where the first kServerErrorLead or kQueryErrorLead outside the quotes of a logged statement
// starts (UTF-8): the statement's end; npos when there is none.
std::size_t serverErrorLeadAt(std::string_view text);

// A logged statement that held a secret (masked already) and ends at statementEnd, followed by
// the server's error lead, number and text: the same with every value the server quoted
// masked.
std::string withServerQuotedValuesMasked(std::string_view line, std::size_t statementEnd);

} // namespace secrets
