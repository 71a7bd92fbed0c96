// Connection strings: "Name=Value" pairs separated by ";". A value that holds ";", a quote or
// blanks at its ends is written between double quotes, a double quote inside it doubled; a
// value between single quotes is read the same way.
#pragma once

#include <map>
#include <string>

namespace ado {

// The value between open and close, each close inside it doubled.
std::wstring enclosed(const std::wstring& value, wchar_t open, wchar_t close);

// The value as it goes into a connection string: unchanged when it needs no quotes.
std::wstring connectionStringValue(const std::wstring& value);

// Names folded to lower case, quotes removed; a later pair replaces an earlier one. Raises
// _com_error E_INVALIDARG (with the reason) for a pair without "=" or an unterminated quote.
std::map<std::wstring, std::wstring> parseConnectionString(const std::wstring& text);

} // namespace ado
