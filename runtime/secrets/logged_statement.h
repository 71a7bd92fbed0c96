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

// Where the statement after the first lead of the line starts; npos when the line has none. A
// lead after an opening quote is a text inside a value (a dump's row that holds a log line), not
// one; a quote right after a letter or digit is an apostrophe ("couldn't"). Any code unit type
// (UTF-8 or UTF-16).
template <typename Char> std::size_t loggedStatementStart(std::basic_string_view<Char> line) {
    const auto inWord = [line](std::size_t at) {
        if (at == 0)
            return false;
        const auto c = static_cast<std::make_unsigned_t<Char>>(line[at - 1]);
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    for (std::size_t at = 0; at < line.size(); ++at) {
        const auto c = static_cast<std::make_unsigned_t<Char>>(line[at]);
        if ((c == '\'' || c == '"' || c == '`') && !inWord(at))
            break;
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

// The level names a log record may start with, followed by ":" or "]" ("Error: ...").
constexpr std::array<std::string_view, 7> kLogLevelNames = {
    "Info", "Warning", "Result", "Error", "Unexpected", "Crash", "Debug"};

// Whether the line starts a log record: it starts, past blanks, a byte-order mark and a "[",
// with a date or a time ("2026/12/13 22:11:00:123", "[2026-12-13 ...", "13.12.2026",
// "22:11:00": three groups of digits split by the same "-", "/", "." or ":"), or with a level
// name. The lines a record goes on over (a statement's next lines, an error's places) do not.
template <typename Char> bool startsLogRecord(std::basic_string_view<Char> line) {
    const auto unit = [line](std::size_t at) -> unsigned {
        return at < line.size() ? static_cast<std::make_unsigned_t<Char>>(line[at]) : 0u;
    };
    std::size_t at = 0;
    if (sizeof(Char) == 1 && unit(0) == 0xEF && unit(1) == 0xBB && unit(2) == 0xBF)
        at = 3;
    else if (unit(0) == 0xFEFF)
        at = 1;
    while (unit(at) == ' ' || unit(at) == '\t')
        ++at;
    if (unit(at) == '[')
        ++at;
    for (const std::string_view level : kLogLevelNames) {
        std::size_t i = 0;
        while (i < level.size() && unit(at + i) == static_cast<unsigned char>(level[i]))
            ++i;
        if (i == level.size() && (unit(at + i) == ':' || unit(at + i) == ']'))
            return true;
    }
    const auto digits = [&]() {
        std::size_t count = 0;
        for (; count < 4 && unit(at) >= '0' && unit(at) <= '9'; ++count)
            ++at;
        return count > 0;
    };
    if (!digits())
        return false;
    const unsigned separator = unit(at);
    if (separator != '-' && separator != '/' && separator != '.' && separator != ':')
        return false;
    ++at;
    if (!digits() || unit(at) != separator)
        return false;
    ++at;
    return digits();
}

} // namespace secrets
