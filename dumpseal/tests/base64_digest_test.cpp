/*
 * Tests the base64 encoder's line layout, the decoder's tolerance of stray input, and the SHA-1
 * Digest on known inputs. The helpers build byte runs 0, 1, 2, and so on, convert between text and
 * bytes, and measure line lengths, so each table row can state the expected layout and the round
 * trip.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "dumpseal/dumpseal_lib/base64.h"
#include "dumpseal/dumpseal_lib/digest.h"

namespace {

std::vector<unsigned char> bytes(size_t count) {
    std::vector<unsigned char> data(count);
    // Values wrap after 255 because the elements are unsigned char, so longer runs repeat the byte
    // range.
    std::iota(data.begin(), data.end(), 0);
    return data;
}

std::string encode(const std::string& text) {
    return base64Encode(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string decode(const std::string& text) {
    const auto decoded = base64Decode(text);
    return std::string(decoded.begin(), decoded.end());
}

// Lengths of the lines of a text split at line feeds (a final line feed adds no line).
std::vector<size_t> lineLengths(const std::string& text) {
    std::vector<size_t> lengths;
    size_t start = 0;
    // Example: "ab\nc" gives {2, 1}, "ab\n" gives {2} and "" gives {}.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lengths.push_back(end - start);
        start = end + 1;
    }
    return lengths;
}

TEST(Base64, EncodesInLinesOf71) {
    struct Case {
        size_t inputBytes;
        std::vector<size_t> lines;
        bool endsWithLineFeed;
    };
    // Three bytes become four characters, and the rows show a line feed after every full 71
    // characters. 53 bytes make 18 groups, 72 characters, so lines of 71 and 1. 128 bytes make 172
    // characters, 71 + 71 + 30. 213 bytes make exactly 284 = 4 × 71, so the text ends with a line
    // feed.
    const Case cases[] = {
        {0, {}, false},
        {20, {28}, false},             // a SHA-1 digest
        {53, {71, 1}, false},          // 72 characters: the 72nd starts a new line
        {128, {71, 71, 30}, false},    // a 1024-bit signature
        {213, {71, 71, 71, 71}, true}, // exactly four full lines
        {256, {71, 71, 71, 71, 60}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputBytes);
        const auto data = bytes(c.inputBytes);
        const std::string text = base64Encode(data.data(), data.size());
        EXPECT_EQ(lineLengths(text), c.lines);
        EXPECT_EQ(!text.empty() && text.back() == '\n', c.endsWithLineFeed);
        EXPECT_EQ(base64Decode(text), data);
    }
}

TEST(Base64, KnownTextsAndPadding) {
    struct Case {
        const char* plain;
        const char* encoded;
    };
    const Case cases[] = {
        {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"10001", "MTAwMDE="}, {"\xff\xfe", "//4="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encode(c.plain), c.encoded);
        EXPECT_EQ(decode(c.encoded), c.plain);
    }
}

TEST(Base64, DecoderIsTolerant) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // Non-alphabet bytes are skipped, decoding stops at the first group holding a pad sign, and a
    // trailing group of fewer than four characters yields nothing.
    const Case cases[] = {
        {"white space anywhere", " Zm\r\n9v\tYm\vFy\f", "foobar"},
        {"foreign and 8-bit bytes skipped", "Z*m9-v\xc3\xa9Y!mFy", "foobar"},
        {"stops after a padded group", "Zg==Zm9v", "f"},
        {"stops after one pad", "Zm8=Zm9v", "fo"},
        {"incomplete last group dropped", "Zm9vYm", "foo"},
        {"three characters are nothing", "Zm9", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.text), c.expected) << c.what;

    // Never reads past the given length.
    const char text[] = "Zm9vYmFy";
    // Only the first 4 characters are decoded, giving one full group.
    const auto part = base64Decode(text, 4);
    EXPECT_EQ(std::string(part.begin(), part.end()), "foo");
}

TEST(Digest, Sha1OfKnownInputs) {
    tovix::Digest empty;
    EXPECT_EQ(empty.size(), 20u);
    // Even a digest that was never updated has its full 20-byte value.
    EXPECT_EQ(base64Encode(empty.getValue(), empty.size()), "2jmj7l5rSw0yVb/vlWAYkK/YBwk=");
    const unsigned char* first = empty.getValue();
    // Calling getValue again returns the same bytes, because the digest is finished only once.
    EXPECT_EQ(std::vector<unsigned char>(first, first + 20),
              std::vector<unsigned char>(empty.getValue(), empty.getValue() + 20));

    // Fed in pieces, the digest is that of the whole.
    tovix::Digest pieces;
    // 20 + 23 = 43 bytes, the whole sentence in two pieces.
    pieces.update("The quick brown fox ", 20);
    pieces.update("jumps over the lazy dog", 23);
    EXPECT_EQ(base64Encode(pieces.getValue(), pieces.size()), "L9ThxnotKPzthJ7hu3bnORuT6xI=");
}

} // namespace
