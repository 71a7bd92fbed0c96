// Bytes written as text and read back: the base64 form that table XML uses for values that are
// not text XML can carry, and the hexadecimal literal that puts bytes into a statement.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dbtext {

std::wstring toBase64(std::string_view bytes);
// None when the text is not well-formed base64 (padding, characters, length).
std::optional<std::string> fromBase64(std::wstring_view text);
// X'...' with two hexadecimal digits per byte; '' for no bytes.
std::wstring hexLiteral(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF), so that decoding them and encoding them again gives the same bytes.
bool isUtf8(std::string_view bytes);

} // namespace dbtext
