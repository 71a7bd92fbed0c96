// Statements on their way to a log or an error text, with every password literal replaced by
// a single "*".
#pragma once

#include <string>

// Masks the quoted literal after PASSWORD( and after IDENTIFIED BY [PASSWORD], in any letter
// case, every occurrence. A literal ends at its closing quote; a backslash escape or a doubled
// quote inside it does not end it, and an unterminated literal is masked to the end.
// A quoted literal holding a PEM private key ("-----BEGIN ... PRIVATE KEY-----") is masked the
// same way.
std::wstring maskSqlPasswords(const std::wstring& statement);

// Whether a column's values are secrets that a log or an error text must show as '*': a
// column that names a password (namesPassword), or a column of the account, secret-key and
// session tables that holds a password, a key or session data (table names in any case).
bool holdsSecret(const std::wstring& table, const std::wstring& column);
