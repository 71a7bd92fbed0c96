/*
 * Encodes bytes as base64 three at a time into four characters, padding the last group with "="
 * and breaking lines through the put helper. Decoding uses a 256-entry table built at compile time
 * to skip foreign bytes and to stop at padding.
 */
#include "dumpseal/dumpseal_lib/base64.h"

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// put adds a line feed when the size plus one is a multiple of 72. After 71 characters the size is
// 71, so the line feed lands at index 71.
constexpr size_t kLineWidth = 72; // 71 characters and the line feed
constexpr int kNotInAlphabet = -1;

constexpr std::array<int, 256> makeDecodeTable() {
    std::array<int, 256> table{};
    for (int& value : table)
        value = kNotInAlphabet;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    // Padding decodes as zero bits, so a padded group still fills four slots.
    table['='] = 0;
    return table;
}
constexpr std::array<int, 256> kDecodeTable = makeDecodeTable();

} // namespace

std::string base64Encode(const unsigned char* data, size_t length) {
    std::string text;
    // This is a size estimate for the reservation, not an exact length.
    text.reserve(length / 3 * 4 + length / 53 + 8);
    auto put = [&text](char c) {
        text += c;
        if ((text.size() + 1) % kLineWidth == 0)
            text += '\n';
    };
    for (size_t i = 0; i < length; i += 3) {
        const size_t remaining = length - i;
        const unsigned b0 = data[i];
        const unsigned b1 = remaining > 1 ? data[i + 1] : 0;
        const unsigned b2 = remaining > 2 ? data[i + 2] : 0;
        put(kAlphabet[b0 >> 2]);
        put(kAlphabet[((b0 & 3) << 4) | (b1 >> 4)]);
        // A lone byte 77 gives "T", "Q" and then two "=" characters.
        put(remaining > 1 ? kAlphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=');
        put(remaining > 2 ? kAlphabet[b2 & 63] : '=');
    }
    return text;
}

std::vector<unsigned char> base64Decode(const char* text, size_t length) {
    std::vector<unsigned char> bytes;
    bytes.reserve(length / 4 * 3);
    unsigned char group[4];
    int values[4];
    int filled = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Indexing with an unsigned char keeps bytes of 128 and above within the table.
        const int value = kDecodeTable[c];
        if (value == kNotInAlphabet)
            continue; // white space and foreign bytes
        group[filled] = c;
        values[filled] = value;
        if (++filled < 4)
            continue;
        filled = 0;
        const unsigned a = values[0], b = values[1], cc = values[2], d = values[3];
        // The shifts run past eight bits, and the mask keeps the low byte.
        const unsigned char decoded[3] = {static_cast<unsigned char>((a << 2) | (b >> 4)),
                                          static_cast<unsigned char>(((b << 4) | (cc >> 2)) & 255),
                                          static_cast<unsigned char>(((cc << 6) | d) & 255)};
        // An "=" in the third place leaves one real byte, and one in the fourth place leaves two.
        const size_t kept = group[2] == '=' ? 1 : group[3] == '=' ? 2 : 3;
        bytes.insert(bytes.end(), decoded, decoded + kept);
        if (kept < 3)
            break; // a padded group ends the text
    }
    return bytes;
}
