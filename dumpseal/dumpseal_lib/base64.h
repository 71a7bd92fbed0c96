// Base64 with lines of 71 characters, each followed by a line feed, and a tolerant decoder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The encoding of `data`; a line feed follows every 71st character.
std::string base64Encode(const unsigned char* data, size_t length);

// The decoded bytes. White space and bytes outside the alphabet are skipped; decoding stops
// after the first group that ends in "=", and an incomplete last group is dropped. Never fails:
// text without a whole group decodes to nothing.
std::vector<unsigned char> base64Decode(const char* text, size_t length);
inline std::vector<unsigned char> base64Decode(std::string_view text) {
    return base64Decode(text.data(), text.size());
}
