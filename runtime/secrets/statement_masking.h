// One SQL statement on its way to a log line, an error text or a collected file, with every
// secret value masked and everything else (names, other values, blanks) kept as it is:
// - the rows and assignments SqlDumpMasker masks (sql_dump_masking.h): INSERT ... VALUES with
//   or without a column list, one row or several; INSERT ... SET; UPDATE ... SET ... WHERE;
//   ON DUPLICATE KEY UPDATE: the values of secret columns and of settings rows that name a
//   secret;
// - the literal after PASSWORD( and after IDENTIFIED BY [PASSWORD], every occurrence; a
//   literal not closed is masked to the end;
// - a quoted literal that holds a PEM private key ("-----BEGIN ... PRIVATE KEY-----");
// - the password of a connection string (connection_string.h), in place: "PWD=*".
// Each is one pass over the statement: the cost is linear in its length.
#pragma once

#include <string>
#include <string_view>

namespace secrets {

// How a secret value is shown in the programs' logs and error texts.
constexpr std::string_view kShownMask = "'*'";

// The statement in UTF-8; maskedValue replaces each secret value whole, its quotes included.
std::string maskStatement(std::string_view statement, std::string_view maskedValue = kShownMask);

// The same for a statement in wide characters, as the database layer holds it. A statement
// that holds none of the words masking acts on is given back without being converted.
std::wstring maskStatement(std::wstring_view statement);

} // namespace secrets
