// The code units of a UTF-16 file's line and the texts the masking works on, converted without
// loss: an unpaired surrogate keeps its value (as one wchar_t, or in UTF-8's three-byte form), so
// that a line converted and converted back has the same units.
#pragma once

#include <string>
#include <string_view>

namespace informer {

std::wstring unitsToWide(std::u16string_view units);
std::u16string wideToUnits(std::wstring_view text);
std::string unitsToUtf8(std::u16string_view units);
// Bytes that are not UTF-8 (nor the three-byte form of a surrogate) become U+FFFD.
std::u16string utf8ToUnits(std::string_view text);

} // namespace informer
