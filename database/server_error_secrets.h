// A secret the server quotes in an error text (a duplicate key, a string the column's character
// set cannot hold) in the forms the server writes it, and their removal from such a text; and
// the masking of every value the server quotes in such a text, whatever it holds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dbtext {

// Appends to forms every text the server may quote a value by: the value as text, with its
// control characters written "\XXXX"; its UTF-8 bytes with those that are not printable ASCII
// written "\xNN". A value given as bytes (base64 in the file) adds its written form, the bytes
// as text when they are UTF-8, and their hexadecimal digits. Empty forms are left out.
void appendTextSecretForms(const std::wstring& value, std::vector<std::wstring>& forms);
void appendBytesSecretForms(const std::wstring& written, std::string_view bytes,
                            std::vector<std::wstring>& forms);

// The message with every form cut out: replaced by "*" whole, or, when the server shortened
// it, from where it starts to the quote that ends it; a quoted text the server shortened ("...")
// loses an end that is the start of a form. A quoted text that starts with "\x" and
// is a piece of a form in bytes (the server shows a string it refused from its first bad byte,
// a few bytes long) becomes '*' too. Ends whatever the forms hold (quotes, "*").
void cutSecretsOut(std::wstring& message, const std::wstring* firstForm,
                   const std::wstring* endForm);

// Replaces every value quoted in the message from serverText on (the server's own error text)
// by '*' whole, whatever it holds, and keeps the rest: what went wrong and where (the key, the
// column, the row's number). A quote right after a letter or digit is an apostrophe. A quoted
// text is a value unless the words before it name what it is ("for key '...'", "column '...'",
// "Table '...'"). The server does not escape a quote inside a value, so a value ends where the
// text that follows its kind last starts ("Duplicate entry '...' for key ", "value: '...' for
// column ... at row <number>", "near '...' at line ", "record '...' would lead to "), else at
// the message's last quote.
void maskQuotedValues(std::wstring& message, std::size_t serverText);

} // namespace dbtext
