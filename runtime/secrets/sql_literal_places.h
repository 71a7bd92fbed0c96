// Where each literal of a statement stands, read token by token to the statement's end, for the
// masking of a statement that is shown (sql_assignments.h tells which values are secret and which
// literals harmless). Brackets, subqueries, ORDER BY and LIMIT inside them, calls, CASE, row
// constructors and comments end nothing: each place is found wherever it stands, and the text of
// an executable comment ("/*!40101 ... */") is read as part of the statement, as the server
// reads it.
// - A literal: a quoted text ('...' or "...", adjacent ones joined, with a character-set
//   introducer or N, X, B before it) or a number (0x..., with its decimal part), with its sign.
// - A value compared with a column: col op value or value op col (op: =, <=>, <>, !=, <, >, <=,
//   >=, [NOT] LIKE [ESCAPE], [NOT] REGEXP, [NOT] RLIKE, SOUNDS LIKE); col [NOT] IN (value, ...);
//   col [NOT] BETWEEN value AND value. The column is a name, qualified or not, or a call that
//   names one (LOWER(col); the first secret column it names, else its last). The value is a
//   literal (BINARY before it and COLLATE after it allowed), a call, or a name: a bare word
//   compared with a column is a value of it, in "a = b" each side that is not qualified. Both
//   sides count only where the tokens around the comparison end an operand ("(", ",", WHERE,
//   AND, ... before it; ")", AND, ORDER, ... after it): "a + col = 'x'" and "col = 'x' + a"
//   compare no column with 'x'.
// - A value written to a column: col = value in a SET list (UPDATE, INSERT ... SET, ON DUPLICATE
//   KEY UPDATE), the expression up to the next assignment; a literal DEFAULT in a column's
//   definition (CREATE, ALTER).
// - The rows of an INSERT or REPLACE ... VALUES: their fields, and the columns it names.
// - Places that hold no secret: a LIMIT or OFFSET count, an ORDER BY or GROUP BY position, a
//   number that is the whole select list (SELECT 1), a type's size or members in a definition
//   (varchar(255), ENUM('a','b')), the value of AUTO_INCREMENT.
// The cost is linear in the statement's length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace secrets {

using TextRange = std::pair<std::size_t, std::size_t>; // where a piece of a statement starts
                                                       // and ends

// A value written to a column or compared with it.
struct ColumnValue {
    std::string column; // its last part, as written
    std::size_t begin = 0;
    std::size_t end = 0;
    bool written = false;
    bool lone = false; // the value is one literal, and the column a name
};

// The rows of one INSERT or REPLACE ... VALUES.
struct InsertedRows {
    struct Field {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool lone = false; // the field is one literal
    };
    std::vector<std::string> columns; // as the statement names them; empty when it names none
    std::vector<std::vector<Field>> rows;
};

struct LiteralPlaces {
    std::vector<TextRange> literals; // every literal, in order
    std::vector<ColumnValue> values; // compared, written in SET lists, DEFAULTs; in order
    std::vector<InsertedRows> inserts;
    std::vector<TextRange> harmless; // literals in places that hold no secret
    std::vector<std::string> tables; // named after FROM, JOIN, UPDATE, INTO, TABLE; lower case
    std::string updatedTable;        // an UPDATE's first table, lower case
    bool namesSecretColumn = false;  // a name of the statement marks a secret (secret_names.h)
    bool namesSecretSetting = false; // a quoted text of it is a secret setting's name
};

LiteralPlaces readLiteralPlaces(std::string_view statement);

} // namespace secrets
