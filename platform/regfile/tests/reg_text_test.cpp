/*
 * Tests the .reg text round trip: every data form that parse accepts, the line numbers in errors,
 * BOM and CRLF input, and later lines overriding earlier ones. It also checks that damaged files
 * still yield their good lines, that unquotable strings are written as hex, and how the file path
 * is chosen. Expected stored data is built with utf16z and compared byte for byte.
 */
#include "platform/regfile/reg_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace regfile;
using Bytes = std::vector<std::uint8_t>;
// The type that hex(b) parses to.
constexpr std::uint32_t kRegQword = 11;

// The stored form of a string value: each unit written low byte first, then a two-byte null.
Bytes utf16z(const std::u16string& text) {
    Bytes bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

TEST(RegistryFile, EveryValueFormReadsBackAndIsWrittenInTheExportSyntax) {
    // Each value line exercises one data form. Backslash and quote escapes appear in Path, UTF-8
    // text in Unicode, and a type given in hex with the wrong size in Short. Blob's byte list is
    // split over two lines.
    const std::string text = "Windows Registry Editor Version 5.00\n"
                             "\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovix\\Sample]\n"
                             "@=\"default\"\n"
                             "\"Path\"=\"C:\\\\Program Files\\\\Tovix \\\"quoted\\\"\"\n"
                             "\"Unicode\"=\"Gr\xC3\xBC\xC3\x9F"
                             "e\"\n"
                             "\"Debug\"=dword:0000002a\n"
                             "\"Short\"=hex(4):01,00\n"
                             "\"Expand\"=hex(2):25,00,54,00,00,00\n"
                             "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
                             "\"Big\"=hex(b):01,00,00,00,00,00,00,00\n"
                             "\"Blob\"=hex:de,ad,\\\n"
                             "  be,ef\n"
                             "\"Empty\"=hex:\n";
    regfile::Hive hive;
    std::string error;
    ASSERT_TRUE(regfile::parse(text, hive, &error)) << error;
    const regfile::Key* key = hive.find(L"hkey_local_machine\\software\\tovix\\sample");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->path, L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovix\\Sample");
    struct Case {
        const wchar_t* name;
        std::uint32_t type;
        Bytes data;
    };
    const Case cases[] = {
        {L"", kRegSz, utf16z(u"default")},
        {L"path", kRegSz, utf16z(u"C:\\Program Files\\Tovix \"quoted\"")},
        {L"UNICODE", kRegSz, utf16z(u"Gr\u00fc\u00dfe")},
        {L"Debug", kRegDword, {0x2a, 0, 0, 0}},
        {L"Short", kRegDword, {1, 0}},
        {L"Expand", kRegExpandSz, utf16z(u"%T")},
        {L"Multi", kRegMultiSz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
        {L"Big", kRegQword, {1, 0, 0, 0, 0, 0, 0, 0}},
        {L"Blob", kRegBinary, {0xde, 0xad, 0xbe, 0xef}},
        {L"Empty", kRegBinary, {}},
    };
    for (const Case& c : cases) {
        // Looked up in a different case from the file, to check that value names ignore case.
        const regfile::Value* value = key->findValue(c.name);
        ASSERT_NE(value, nullptr) << c.name;
        EXPECT_EQ(value->type, c.type) << c.name;
        EXPECT_EQ(value->data, c.data) << c.name;
    }

    const std::string written = regfile::serialize(hive);
    // Checks that Short is written back as hex(4) because it is not four bytes long, and that the
    // Path escapes survive.
    for (const char* line :
         {"@=\"default\"", "\"Debug\"=dword:0000002a", "\"Short\"=hex(4):01,00",
          "\"Blob\"=hex:de,ad,be,ef", "\"Path\"=\"C:\\\\Program Files\\\\Tovix \\\"quoted\\\"\""})
        EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
    regfile::Hive again;
    ASSERT_TRUE(regfile::parse(written, again, &error)) << error;
    // Serialising a hive parsed from serialised text must give the same text again.
    EXPECT_EQ(regfile::serialize(again), written);
}

TEST(RegistryFile, MalformedLinesAreReportedWithTheirNumber) {
    // The failures are, in order: no root key in the path, a value line before any key line, a
    // non-hex byte, nine dword digits, no '=', and no closing ']'.
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"[SOFTWARE\\Tovix]\n", "line 1"},
        {"Windows Registry Editor Version 5.00\n\"Orphan\"=dword:1\n", "line 2"},
        {"[HKEY_LOCAL_MACHINE\\A]\n\"Bad\"=hex:zz\n", "line 2"},
        {"[HKEY_LOCAL_MACHINE\\A]\n\"X\"=dword:123456789\n", "line 2"},
        {"[HKEY_LOCAL_MACHINE\\A]\n\"NoEquals\" dword:1\n", "line 2"},
        {"[HKEY_LOCAL_MACHINE\\A\n", "line 1"},
    };
    for (const auto& c : cases) {
        regfile::Hive hive;
        std::string error;
        EXPECT_FALSE(regfile::parse(c.text, hive, &error)) << c.text;
        EXPECT_EQ(error.rfind(c.line, 0), 0u) << c.text << " -> " << error;
    }
}

TEST(RegistryFile, ExportsWithByteOrderMarkAndCrlfReadAsPlainOnes) {
    const std::string plain = "Windows Registry Editor Version 5.00\n\n"
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n"
                              "\"Name\"=\"value\"\n"
                              "\"Blob\"=hex:01,\\\n  02\n";
    std::string windows = "\xEF\xBB\xBF";
    // Converts each LF to CRLF after the mark, so only the mark and the line ends differ from
    // plain.
    for (char c : plain)
        windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Hive fromPlain;
    Hive fromWindows;
    std::string error;
    ASSERT_TRUE(parse(plain, fromPlain, &error)) << error;
    ASSERT_TRUE(parse(windows, fromWindows, &error)) << error;
    EXPECT_EQ(serialize(fromWindows), serialize(fromPlain));
    const Value* blob = fromWindows.find(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\A")->findValue(L"blob");
    ASSERT_NE(blob, nullptr);
    // The continued byte list still joins when the first line ends in a backslash followed by a
    // carriage return.
    EXPECT_EQ(blob->data, (Bytes{1, 2}));
}

TEST(RegistryFile, LaterLinesReplaceAndRemoveEarlierOnes) {
    Hive hive;
    std::string error;
    // "x" replaces "X" in place with a dword, "GONE"=- removes "Gone", and [-...SUB] removes the
    // subkey. All of these match names case-insensitively.
    ASSERT_TRUE(parse("[HKEY_LOCAL_MACHINE\\A]\n\"X\"=\"1\"\n\"Gone\"=\"y\"\n"
                      "[HKEY_LOCAL_MACHINE\\A\\Sub]\n@=\"z\"\n"
                      "[hkey_local_machine\\a]\n\"x\"=dword:00000002\n\"GONE\"=-\n"
                      "[-HKEY_LOCAL_MACHINE\\A\\SUB]\n",
                      hive, &error))
        << error;
    const Key* key = hive.find(L"HKEY_LOCAL_MACHINE\\A");
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->values.size(), 1u);
    EXPECT_EQ(key->values[0].type, kRegDword);
    EXPECT_FALSE(hive.exists(L"HKEY_LOCAL_MACHINE\\A\\Sub"));
}

// A damaged file still yields every line that can be read: readers that make the best of it
// depend on that, while the platform's registry refuses the file as a whole.
TEST(RegistryFile, BadLinesAreSkippedAndTheFirstIsReported) {
    Hive hive;
    std::string error;
    EXPECT_FALSE(parse("[HKEY_LOCAL_MACHINE\\A]\n\"Good\"=\"1\"\n\"Bad\"=dword:xyz\n"
                       "[Nowhere\\B]\n\"Lost\"=\"2\"\n"
                       "[HKEY_LOCAL_MACHINE\\A]\n\"Later\"=\"3\"\n",
                       hive, &error));
    EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << error;
    const Key* key = hive.find(L"HKEY_LOCAL_MACHINE\\A");
    ASSERT_NE(key, nullptr);
    EXPECT_NE(key->findValue(L"Good"), nullptr);
    EXPECT_NE(key->findValue(L"Later"), nullptr);
    EXPECT_EQ(key->findValue(L"Bad"), nullptr);
    EXPECT_EQ(key->values.size(), 2u);
}

TEST(RegistryFile, StringsThatCannotBeQuotedAreWrittenAsHex) {
    Hive hive;
    bool created;
    Key& key = hive.create(L"HKEY_LOCAL_MACHINE\\A", created);
    // CR and LF inside the text rule out the quoted form. NoNull lacks its terminator, and Odd is
    // a REG_DWORD only two bytes long.
    key.values.push_back({L"Lines", kRegSz, utf16z(u"a\r\nb")});
    key.values.push_back({L"NoNull", kRegSz, {'a', 0}});
    key.values.push_back({L"Odd", kRegDword, {1, 2}});
    const std::string text = serialize(hive);
    EXPECT_NE(text.find("\"Lines\"=hex(1):61,00,0d,00,0a,00,62,00,00,00"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\"NoNull\"=hex(1):61,00"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Odd\"=hex(4):01,02"), std::string::npos) << text;
    Hive again;
    ASSERT_TRUE(parse(text, again, nullptr));
    // The hex(1) form reads back to exactly the bytes that were written.
    EXPECT_EQ(again.find(L"HKEY_LOCAL_MACHINE\\A")->values[0].data, key.values[0].data);
}

TEST(RegistryFile, PathComesFromTheEnvironmentWithADefault) {
    const char* saved = std::getenv("TOVIX_REGISTRY");
    // Saves the variable so the test can restore it, or unset it, at the end.
    const std::string previous = saved != nullptr ? saved : "";
    ::setenv("TOVIX_REGISTRY", "/tmp/x.reg", 1);
    EXPECT_EQ(filePath(), "/tmp/x.reg");
    ::setenv("TOVIX_REGISTRY", "", 1);
    EXPECT_EQ(filePath(), "/etc/tovix/registry.reg");
    if (saved != nullptr)
        ::setenv("TOVIX_REGISTRY", previous.c_str(), 1);
    else
        ::unsetenv("TOVIX_REGISTRY");
}

} // namespace
