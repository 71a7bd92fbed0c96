// A secret the server quotes in an error text (a duplicate key, a string the column's character
// set cannot hold) in the forms the server writes it, and their removal from such a text. Every
// value the server quotes is masked by secrets::maskQuotedValues (runtime/secrets).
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

} // namespace dbtext
