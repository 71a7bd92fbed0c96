// Text between the wide strings of the program and the UTF-8 of the XML library.
#pragma once

#include <libxml/xmlstring.h>

#include <string>
#include <string_view>

namespace dbxml {

std::wstring wideFromXml(const xmlChar* text); // null gives the empty text
std::wstring wideFromXml(const xmlChar* text, int length);
// Replaces out with the wide form of length bytes of text, reusing out's storage: ASCII, the
// usual content of table XML, is copied byte by byte.
void assignWideFromXml(std::wstring& out, const xmlChar* text, size_t length);
// Whether the wide text and length bytes of UTF-8 are the same characters.
bool sameText(std::wstring_view wide, const xmlChar* text, size_t length);
std::string xmlFromWide(std::wstring_view text);

inline const xmlChar* asXml(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}
inline const xmlChar* asXml(const std::string& text) {
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

// The position of the first character that an XML 1.0 document cannot hold (control
// characters other than tab, line feed and carriage return, surrogates, U+FFFE, U+FFFF and
// values above U+10FFFF), or npos when every character is allowed.
size_t findNonXmlCharacter(std::wstring_view text);
// Whether the character that starts at byte at of the valid UTF-8 text is one an XML 1.0
// document can hold (only control characters and U+FFFE, U+FFFF can be refused in UTF-8).
bool isXmlCharacterAt(std::string_view utf8, size_t at);
// Whether every character of the valid UTF-8 text is one an XML 1.0 document can hold.
bool isXmlText(std::string_view utf8);

} // namespace dbxml
