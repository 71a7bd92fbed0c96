// Conversions between the text forms at the edges: wide strings inside (wchar_t is 32 bits),
// UTF-8 for the console, argv, files and databases, UTF-16LE for the pipe protocol and the
// file logs. Input that is not valid in its encoding converts to U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

std::wstring utf8ToWide(std::string_view text);
std::string wideToUtf8(std::wstring_view text);
// Appends the UTF-8 bytes of text to out.
void appendUtf8(std::string& out, std::wstring_view text);

// UTF-16 code units (host order) <-> wide.
std::wstring utf16ToWide(std::u16string_view text);
std::u16string wideToUtf16(std::wstring_view text);

// UTF-16LE byte strings <-> wide. An odd trailing byte converts to U+FFFD.
std::wstring utf16leBytesToWide(std::string_view bytes);
std::string wideToUtf16leBytes(std::wstring_view text);
// Appends the UTF-16LE bytes of text to out.
void appendUtf16leBytes(std::string& out, std::wstring_view text);

} // namespace platform
