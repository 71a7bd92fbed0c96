// One SQL statement on its way to a log line, an error text or a collected file, with every
// secret value masked and everything else (names, other values, blanks) kept as it is:
// - the rows and assignments SqlDumpMasker masks (sql_dump_masking.h): INSERT ... VALUES with
//   or without a column list, one row or several; INSERT ... SET; UPDATE ... SET ... WHERE;
//   ON DUPLICATE KEY UPDATE: the values of secret columns and of settings rows that name a
//   secret;
// - the literals that any statement (SELECT, DELETE, ...) compares with a secret column or a
//   secret setting's value, wherever it compares them, either side of the comparison
//   (sql_assignments.h): "password = 'x'", "param = 'smtp_password' AND val = 'x'";
// - in a statement that names a secret column or a secret setting's name anywhere, every
//   literal that the reader cannot place as harmless (sql_literal_places.h): it fails closed;
// - the literal after PASSWORD(, after IDENTIFIED BY [PASSWORD] and in SET PASSWORD [FOR
//   account] = '...', every occurrence; a literal not closed is masked to the end;
// - a quoted literal that holds a PEM private key ("-----BEGIN ... PRIVATE KEY-----");
// - the password of a connection string (connection_string.h), in place: "PWD=*".
// Each is one pass over the statement: the cost is linear in its length. A statement that names
// no secret is given back byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace secrets {

// How a secret value is shown in the programs' logs and error texts.
constexpr std::string_view kShownMask = "'*'";

// A statement as it is shown, and whether it held a secret.
template <typename Text> struct ShownStatement {
    Text text;               // every secret value masked
    bool heldSecret = false; // one of the rules above found a secret value
};

// The one answer to whether a statement that a log line, an error text or a collected file shows
// holds a secret, with its text masked. After a statement that held one, every value the server
// quotes in its error text is masked too (server_quoted_values.h): the server may quote the
// secret where nothing tells what it is ("... near 'x' at line 1").
// The statement in UTF-8; maskedValue replaces each secret value whole, its quotes included.
ShownStatement<std::string> showStatement(std::string_view statement,
                                          std::string_view maskedValue = kShownMask);
// The same for a statement in wide characters, as the database layer holds it. A statement
// that holds none of the words masking acts on is given back without being converted.
ShownStatement<std::wstring> showStatement(std::wstring_view statement);

// A statement as a log line shows it after its lead (logged_statement.h), perhaps followed by the
// server's error lead, number and text ("...: MySql error 1054:Unknown column ..."): the
// statement up to the first error lead outside its quotes shown as showStatement shows it, and,
// when it held a secret, every value the server quotes after it masked (server_quoted_values.h).
ShownStatement<std::string> showLoggedStatement(std::string_view text,
                                                std::string_view maskedValue = kShownMask);

// Only the masked text, for a log line that shows no error text of the server.
std::string maskStatement(std::string_view statement, std::string_view maskedValue = kShownMask);
std::wstring maskStatement(std::wstring_view statement);

} // namespace secrets
