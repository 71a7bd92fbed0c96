// A statement inside a line of a program's log: "MySQLDatabaseProvider Execute: INSERT ...",
// "Can't execute UPDATE ...: MySql error ...", "Unable to import data row: INSERT ...". Logs
// written before statements were masked in them, or by an older version, still hold secrets.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

namespace secrets {

// The texts that the database layer writes before a statement, longest first where one starts
// another.
constexpr std::array<std::string_view, 7> kStatementLeads = {
    "Can't execute replace(). Invalid INSERT request: ",
    "Can't execute ",
    "Can't query ",
    "Execute: ",
    "Query: ",
    "Unable to import data row: ",
    "SQL: ",
};

// Where the statement after the first lead of the line starts; npos when the line has none.
// Any code unit type (UTF-8 or UTF-16).
template <typename Char> std::size_t loggedStatementStart(std::basic_string_view<Char> line) {
    for (std::size_t at = 0; at < line.size(); ++at) {
        const auto c = static_cast<std::make_unsigned_t<Char>>(line[at]);
        if (c != 'C' && c != 'E' && c != 'Q' && c != 'U' && c != 'S')
            continue;
        for (const std::string_view lead : kStatementLeads) {
            if (static_cast<unsigned char>(lead[0]) != c || line.size() - at < lead.size())
                continue;
            std::size_t i = 1;
            while (i < lead.size() && line[at + i] == static_cast<Char>(lead[i]))
                ++i;
            if (i == lead.size())
                return at + lead.size();
        }
    }
    return std::basic_string_view<Char>::npos;
}

} // namespace secrets
