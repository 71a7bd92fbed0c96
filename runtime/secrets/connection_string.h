// The password of a connection string ("DSN=panel;UID=admin;PWD=...", "Server=h;Password=...").
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace secrets {

// Where the password values of a connection string in text start and end: the text after
// "PWD=" or "Password=" (any case, at the text's start or after ";", a blank or a quote) up to
// the next ";", the quote that closes the text around it (one not escaped by a backslash) or
// the end; a value in braces ("PWD={a;b}") up to its closing brace. Empty values are left out.
template <typename Char>
std::vector<std::pair<std::size_t, std::size_t>>
connectionStringPasswords(std::basic_string_view<Char> text);

} // namespace secrets
