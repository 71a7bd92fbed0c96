// Small shared utilities of the RunTime namespace.
#pragma once

#include <string>

namespace RunTime {

// Equal ignoring case over the whole strings (embedded NULs count).
bool equalNoCase(const std::wstring& a, const std::wstring& b);

// A new UUID as 36 lower-case characters without braces; random or time-ordered.
std::wstring createGuid(bool random);

} // namespace RunTime
