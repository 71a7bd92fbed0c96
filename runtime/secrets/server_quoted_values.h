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
void maskQuotedValues(std::wstring& message, std::size_t serverText);

// What the database layer writes between a statement that failed and the server's number and
// text: "Can't execute <statement>: MySql error 1062:Duplicate entry ...", "Can't query
// <statement>: MySQLDatabaseProvider error 1062:...".
constexpr std::wstring_view kServerErrorLead = L": MySql error ";
constexpr std::wstring_view kQueryErrorLead = L": MySQLDatabaseProvider error ";

// A log line whose statement held a secret (masked already), with every value the server quoted
// after its last kServerErrorLead or kQueryErrorLead and number masked too; a line without
// either is left as it is.
std::string withServerQuotedValuesMasked(std::string_view line);

} // namespace secrets
