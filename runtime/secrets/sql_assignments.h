// The statements that write columns by name: UPDATE t SET col = value, ... WHERE ..., an
// INSERT's SET form and the ON DUPLICATE KEY UPDATE after an INSERT's rows; the comparisons of
// any statement (sql_literal_places.h reads where each value stands); and which of their values
// are secret (secret_names.h):
// - a value written to or compared with a column whose name marks a secret, the column before
//   or after it ("password = 'x'", "'x' = password");
// - when the statement names a secret setting (a setting name column, "param", "name", ...,
//   set to or compared with a secret's name, or the INSERT's rows named one): the values of the
//   setting value columns ("val", "value", ...), written or compared, whichever comes first;
//   or, when it writes none, every value it writes to another column but a name column, unless
//   a number.
// A value written is the expression up to the next assignment; a value compared is a literal in
// any of its forms (adjacent texts joined), a call with its arguments, or a word. A value masked
// is kept when NULL or when it holds no literal and is no bare word (isKeptInSecretPlace).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace secrets {

enum class AssignmentsStart {
    Incomplete,    // the text so far may go on to an assignment list
    Found,         // it has reached one
    NotAssignments // it cannot
};

// Whether a statement read so far (text) goes on to an assignment list. text starts with the
// statement's first word: "update" ("UPDATE [LOW_PRIORITY] [IGNORE] t [[AS] a], ... SET"),
// "set" (an INSERT's SET form), or after an INSERT's rows "as" or "on" ("[AS alias [(columns)]]
// ON DUPLICATE KEY UPDATE").
AssignmentsStart findAssignmentsStart(std::string_view text);

struct SecretAssignments {
    std::string table; // an UPDATE's table, lower case; empty for the other forms
    std::vector<std::pair<std::size_t, std::size_t>> values; // where each secret value starts
                                                             // and ends in the statement
};

// The secret values of a statement as findAssignmentsStart reads it, to its end (its semicolon
// included or not). namedSecret: the INSERT's rows before it named a secret setting. table: the
// INSERT's table (an UPDATE names its own), empty when unknown.
SecretAssignments findSecretAssignments(std::string_view statement, bool namedSecret,
                                        std::string_view table = {});

// The values a shown statement masks (statement_masking.h), where each starts and ends, in order
// and apart: the secret values of its comparisons, assignments and rows, and, when it names a
// secret column or a secret setting's name anywhere or holds a secret value, every literal that
// sql_literal_places.h does not place as harmless: compared with or written to a column that is
// not secret, the name of a setting in a name column, a field of a row that is not secret, a
// count, a position, a type's size. A form the reader does not know leaves its literals masked.
std::vector<std::pair<std::size_t, std::size_t>> findShownSecrets(std::string_view statement);

} // namespace secrets
