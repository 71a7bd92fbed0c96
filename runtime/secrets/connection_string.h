// The password of a connection string ("DSN=panel;UID=admin;PWD=...", "Server=h;Password=..."),
// in every form its users write it.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace secrets {

// Where the password values of a connection string in text start and end. A key is "PWD" or
// "Password" in any case, at the text's start or after ";", a blank or a quote, with any blanks
// before and after its "=". Its value, after the blanks that follow the "=", is one of:
// - in braces, up to the brace that closes them ("}}" inside stands for one brace);
// - in double or single quotes, up to the quote that closes them (a doubled quote inside
//   stands for one);
// - bare, up to the next ";" or the text's end.
// A value not closed goes to the text's end; a value's range holds its braces or quotes. Empty
// values are left out.
template <typename Char>
std::vector<std::pair<std::size_t, std::size_t>>
connectionStringPasswords(std::basic_string_view<Char> text);

// The same in an SQL statement (or a line that shows one), where a connection string is a
// quoted literal's text: each literal is read with its escapes and doubled quotes undone, and
// the ranges are those of the statement's text. Outside the literals, where "password = ..."
// and "Password='...'" are SQL's own assignments, a key is followed by its "=" at once, and a
// value is bare (up to a ";" or a quote) or in braces.
std::vector<std::pair<std::size_t, std::size_t>>
connectionStringPasswordsInSql(std::string_view statement);

} // namespace secrets
