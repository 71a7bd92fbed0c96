// printf-style formatting of wide text with the MSVC reading of the template: "%s" takes a
// wide C string (pass .c_str(), never a std::wstring), "%S" a narrow UTF-8 one, "%d" an int,
// "%ld" 32 bits, "%I64d" 64 bits.
#pragma once

#include <cstdarg>
#include <string>

std::wstring format(const wchar_t* formatText, ...);
std::wstring vaformat(const wchar_t* formatText, va_list arguments);

// With ignoreCase: the sign of a case-insensitive comparison; without: -1, 0 or 1 by code unit.
int compareStrings(const std::wstring& a, const wchar_t* b, bool ignoreCase);
