// The line syntax of the settings file. A name runs to the first '=', the value to the end of
// the line; either is written in double quotes, with backslash escapes inside, when it could
// not stand as it is: a line break or another control character, a leading double quote, and
// for a name also '=', an empty name or a first character that starts a comment or a section.
// Other text stands unquoted, so hand-written values such as C:\Program Files keep their
// backslashes.
//
//     PRODUCT_ROOT_D=C:\Program Files\Tovix
//     motd="first line\nsecond line"
//     "a=b"=x
//
// Escapes: \\ \" \n \r \t and \xHH for the other control characters.
#pragma once

#include <optional>
#include <string>

namespace tovixsrv {

struct SettingsEntry {
    std::wstring name;
    std::wstring value;
};

// "name=value" with the quoting the text needs.
std::string renderEntry(const std::wstring& name, const std::wstring& value);

// The entry of a line that holds one; nullopt (and why in problem) when it is malformed.
std::optional<SettingsEntry> parseEntry(const std::string& line, std::string& problem);

} // namespace tovixsrv
