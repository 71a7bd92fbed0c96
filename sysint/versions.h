// Dotted version numbers.
#pragma once

#include <string>

// -1 when a is lower, 0 when equal, 1 when higher; numbers compare part by part, a missing
// number counts as 0, text after the numbers is ignored ("1.2" < "1.10", "1.0" > "1").
int compareVersions(const std::wstring& a, const std::wstring& b);
